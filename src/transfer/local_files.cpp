#include "transfer/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/folders.hpp"

namespace vt {
namespace {

std::string randomSuffix() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

// Long target names would make the sibling's name exceed NAME_MAX (255 bytes).
constexpr std::size_t kMaxStemInTempName = 120;

}  // namespace

std::string pathError(const std::filesystem::path& path, int err) {
    return path.string() + ": " + platform::systemErrorText(err);
}

Result<std::unique_ptr<LocalSource>> LocalSource::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(pathError(path, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return fail(pathError(path, err));
    }
    return std::unique_ptr<LocalSource>(new LocalSource(path, fd));
}

LocalSource::~LocalSource() { ::close(fd_); }

Result<std::size_t> LocalSource::read(std::span<std::byte> buf) {
    for (;;) {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        failure_ = pathError(path_, errno);
        return fail(*failure_);
    }
}

Result<std::unique_ptr<PartFile>> PartFile::create(const std::filesystem::path& target) {
    const std::string stem = target.filename().string().substr(0, kMaxStemInTempName);
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    for (int attempt = 0;; ++attempt) {
        auto temp = target.parent_path() / ("." + stem + ".part-" + randomSuffix());
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 8) continue;
            return fail(pathError(target, errno));
        }
        // Truncating the old file in place would have kept its permissions;
        // the replacement keeps them too.
        if (replacing) (void)::fchmod(fd, old.st_mode & 07777);
        return std::unique_ptr<PartFile>(new PartFile(target, std::move(temp), fd));
    }
}

Status PartFile::write(std::span<const std::byte> chunk) {
    const std::byte* p = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure_ = pathError(target_, errno);
            return fail(*failure_);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Status PartFile::commit() {
    if (done_) return fail(pathError(target_, EBADF));
    const int fd = fd_;
    fd_ = -1;
    // close() is where some file systems report a failed write-back.
    if (::close(fd) != 0) {
        const int err = errno;
        discard();
        return fail(pathError(target_, err));
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        discard();
        return fail(pathError(target_, err));
    }
    done_ = true;
    return {};
}

void PartFile::discard() {
    if (done_) return;
    done_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    (void)::unlink(temp_.c_str());
}

}  // namespace vt
