#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vt::platform {
namespace {

// Closes at scope exit; close() reports the error of a deferred write.
struct FileDescriptor {
    int fd;
    explicit FileDescriptor(int f) : fd(f) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int close() {
        int rc = ::close(fd);
        fd = -1;
        return rc;
    }
};

std::expected<void, int> writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::expected<std::string, int> readWholeFile(const std::string& path) {
    FileDescriptor f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return std::unexpected(errno);
    std::string data;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

std::expected<void, int> replaceFileDurably(const std::string& path, std::string_view data) {
    const std::string tmp = path + ".tmp";
    {
        FileDescriptor f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (f.fd < 0) return std::unexpected(errno);
        auto st = writeAll(f.fd, data);
        // Without fsync the rename can reach the disk before the data does,
        // and a power cut then leaves an empty file behind.
        if (st && ::fsync(f.fd) != 0) st = std::unexpected(errno);
        if (f.close() != 0 && st) st = std::unexpected(errno);
        if (!st) {
            ::unlink(tmp.c_str());
            return st;
        }
    }
    // A failed rename leaves the complete new content in the temporary
    // file, where the user can still find it.
    if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(errno);
    // The rename itself lives in the folder; flush it so the new name
    // survives a power cut.
    FileDescriptor dir(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) (void)::fsync(dir.fd);
    return {};
}

std::expected<void, int> appendLineDurably(const std::string& path, std::string_view text) {
    FileDescriptor f(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (f.fd < 0) return std::unexpected(errno);
    if (::flock(f.fd, LOCK_EX) != 0) return std::unexpected(errno);
    // A last line without its newline would otherwise swallow the text.
    struct stat st {};
    if (::fstat(f.fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        FileDescriptor r(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (r.fd >= 0 && ::pread(r.fd, &last, 1, st.st_size - 1) != 1) last = '\n';
        if (last != '\n') {
            if (auto w = writeAll(f.fd, "\n"); !w) return w;
        }
    }
    if (auto w = writeAll(f.fd, text); !w) return w;
    if (::fsync(f.fd) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace vt::platform
