#pragma once
// One running window per desktop session: a second start hands its command
// line to the first over the session bus (GApplication's uniqueness), so two
// processes never write the site and known-hosts files at once.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt::platform {

class SingleInstance {
public:
    using Arguments = std::vector<std::string>;

    // Claims `id` on the session bus. When another process holds it, hands
    // it `argv` and yields nullptr with `exitCode` set to its answer.
    // Without a session bus this process simply runs on its own.
    static std::unique_ptr<SingleInstance> claim(const char* id, int argc, char** argv, int& exitCode);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The arguments (program name first) of every later start, on the main
    // loop's thread.
    void onArguments(std::function<void(const Arguments&)> handler);

    struct Impl;

private:
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform
