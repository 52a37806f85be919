#pragma once
// Shared by the host tests: a temporary folder, a private HOME and
// XDG_CONFIG_HOME per test process, and a dispatcher whose main-thread
// hand-back runs inline so a test can wait for any reply.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "service/app_state.hpp"
#include "service/dispatcher.hpp"

namespace vt::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vt-host-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Every test process gets its own HOME and XDG_CONFIG_HOME.
class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        setenv("HOME", dir_->path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*dir_ / ".config").c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<TempDir> dir_;
};

class RecordingEvents : public EventSink {
public:
    void emit(const std::string& name, const Json& payload) override { events.emplace_back(name, payload); }
    std::vector<std::pair<std::string, Json>> events;
};

// A dispatcher as a transport drives it, with a hand-back that runs inline
// and counts how often it was used.
struct Harness {
    AppState state;
    RecordingEvents events;
    std::atomic<int> handedBack{0};
    Dispatcher dispatcher{state, events, [this](std::function<void()> f) {
                              ++handedBack;
                              f();
                          }};

    // Calls and waits for the one reply.
    Reply run(const std::string& cmd, Json args) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        bool known =
            dispatcher.call(cmd, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); });
        if (!known) return fail("unknown command " + cmd);
        return future.get();
    }
};

}  // namespace vt::test
