#pragma once
// A local file open for one transfer: read from start (or a resume point) to
// end, or written from start (or the end of a kept part) to end. Failures are the errno of the call that
// failed, for the caller to word with the path.
#include <cstddef>
#include <cstdint>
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
    // Read-write, made when missing, positioned at its end, and locked for this
    // holder alone: EWOULDBLOCK when another holds it, ELOOP for a link.
    static std::expected<LocalFile, int> openExclusiveForAppend(const std::string& path);

    bool isOpen() const { return fd_ >= 0; }
    // What is there, at most buf.size(); 0 at the end.
    std::expected<std::size_t, int> read(std::span<std::byte> buf);
    std::expected<void, int> writeAll(std::span<const std::byte> data);
    // Copies up to `max` bytes from `from`'s position to this file's, inside
    // the kernel (file systems that can share the blocks instead of copying
    // them do); both positions move on. 0 at `from`'s end. ENOTSUP when the
    // system cannot do it for these two files: read() and writeAll() can.
    std::expected<std::size_t, int> copyFrom(LocalFile& from, std::size_t max);
    std::expected<void, int> setPermissions(unsigned mode);
    std::expected<std::uint64_t, int> size() const;
    // Where the next read or write starts.
    std::expected<void, int> seek(std::uint64_t offset);
    // Empties the file; the next write starts at 0.
    std::expected<void, int> truncate();
    // Reads at an offset without moving the position.
    std::expected<std::size_t, int> readAt(std::uint64_t offset, std::span<std::byte> buf);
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
