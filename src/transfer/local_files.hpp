#pragma once
// The local ends of a copy: a file read for an upload, and the temporary
// sibling a download writes into before it takes the target's name.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/local_file.hpp"
#include "remote/remote_session.hpp"

namespace vt {

// "PATH: <system message> (os error N)".
std::string pathError(const std::filesystem::path& path, int err);

class LocalSource final : public ByteSource {
public:
    // Fails with pathError; a folder is refused here rather than at the first read.
    static Result<std::unique_ptr<LocalSource>> open(const std::filesystem::path& path);
    ~LocalSource() override = default;
    LocalSource(const LocalSource&) = delete;
    LocalSource& operator=(const LocalSource&) = delete;

    Result<std::size_t> read(std::span<std::byte> buf) override;
    // The text of a failed read, which beats whatever the session made of it.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    LocalSource(std::filesystem::path path, platform::LocalFile file)
        : path_(std::move(path)), file_(std::move(file)) {}
    std::filesystem::path path_;
    platform::LocalFile file_;
    std::optional<std::string> failure_;
};

// A download target that appears under its name only when complete: bytes go
// to a hidden sibling in the same folder, and commit() renames it over the
// target in one step. Whatever was under the target name before stays intact
// until then, and a discarded (failed, cancelled) download leaves nothing.
class PartFile final : public ByteSink {
public:
    static Result<std::unique_ptr<PartFile>> create(const std::filesystem::path& target);
    ~PartFile() override { discard(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    Status write(std::span<const std::byte> chunk) override;
    // Closes the temporary file and renames it over the target.
    Status commit();
    // Closes and removes the temporary file; failures are ignored.
    void discard();
    const std::optional<std::string>& failure() const { return failure_; }

private:
    PartFile(std::filesystem::path target, std::filesystem::path temp, platform::LocalFile file)
        : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)) {}
    std::filesystem::path target_;
    std::filesystem::path temp_;
    platform::LocalFile file_;
    bool done_ = false;
    std::optional<std::string> failure_;
};

}  // namespace vt
