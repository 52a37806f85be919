#pragma once
// A local file open for one transfer: read from start to end, or written
// from start to end. Failures are the errno of the call that failed, for the
// caller to word with the path.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace vt::platform {

class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile();
    LocalFile(LocalFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    LocalFile& operator=(LocalFile&& o) noexcept;
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // For reading; a folder is refused (EISDIR).
    static std::expected<LocalFile, int> openForReading(const std::string& path);
    // A new file that must not exist yet (EEXIST when it does), with the
    // default permissions the user's umask allows.
    static std::expected<LocalFile, int> createNew(const std::string& path);

    bool isOpen() const { return fd_ >= 0; }
    // What is there, at most buf.size(); 0 at the end.
    std::expected<std::size_t, int> read(std::span<std::byte> buf);
    std::expected<void, int> writeAll(std::span<const std::byte> data);
    std::expected<void, int> setPermissions(unsigned mode);
    // Closing is where some file systems report a failed write-back.
    std::expected<void, int> close();

private:
    explicit LocalFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The permission bits of a regular file, none for anything else or nothing.
std::optional<unsigned> regularFilePermissions(const std::string& path);

// Replaces `to` if it exists.
std::expected<void, int> renameFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);

}  // namespace vt::platform
