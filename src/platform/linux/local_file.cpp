#include "platform/local_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace vt::platform {

LocalFile::~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
}

LocalFile& LocalFile::operator=(LocalFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

std::expected<LocalFile, int> LocalFile::openForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    LocalFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    return file;
}

std::expected<LocalFile, int> LocalFile::createNew(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno);
    return LocalFile(fd);
}

std::expected<LocalFile, int> LocalFile::openExclusiveForAppend(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno);
    LocalFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EISDIR);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected(errno);
    if (::lseek(fd, 0, SEEK_END) < 0) return std::unexpected(errno);
    return file;
}

std::expected<std::uint64_t, int> LocalFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, int> LocalFile::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> LocalFile::truncate() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return std::unexpected(errno);
    return {};
}

std::expected<std::size_t, int> LocalFile::readAt(std::uint64_t offset, std::span<std::byte> buf) {
    for (;;) {
        const ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<std::size_t, int> LocalFile::read(std::span<std::byte> buf) {
    for (;;) {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<void, int> LocalFile::writeAll(std::span<const std::byte> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::size_t, int> LocalFile::copyFrom(LocalFile& from, std::size_t max) {
    for (;;) {
        const ssize_t n = ::copy_file_range(from.fd_, nullptr, fd_, nullptr, max, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // Older kernels, other file systems, special files.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            return std::unexpected(ENOTSUP);
        return std::unexpected(errno);
    }
}

std::expected<void, int> LocalFile::setPermissions(unsigned mode) {
    if (::fchmod(fd_, mode & 07777) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> LocalFile::close() {
    if (fd_ < 0) return std::unexpected(EBADF);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(errno);
    return {};
}

std::optional<unsigned> regularFilePermissions(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_mode & 07777;
}

std::expected<void, int> renameFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
    return {};
}

void removeFile(const std::string& path) { (void)::unlink(path.c_str()); }

}  // namespace vt::platform
