#include "transfer/local_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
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
constexpr std::string_view kPartMark = ".part-";

// The kept part file's name: the target's (shortened) name and a hash of the
// whole of it, so two targets whose names share the first 120 bytes still
// get part files of their own.
std::string partName(const std::string& name) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return "." + name.substr(0, kMaxStemInTempName) + std::string(kPartMark) + hex;
}

// Part files that nobody came back for: a download interrupted for good
// would otherwise leave one behind in the folder forever.
void removeStaleParts(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - kStalePartAge;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(".") || name.find(kPartMark) == std::string::npos) continue;
        std::error_code e;
        if (!it->is_regular_file(e) || it->last_write_time(e) > limit || e) continue;
        fs::remove(it->path(), e);
    }
}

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
    return std::unique_ptr<LocalSource>(new LocalSource(path, fd, static_cast<std::uint64_t>(st.st_size)));
}

Status LocalSource::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        failure_ = pathError(path_, errno);
        return fail(*failure_);
    }
    return {};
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
    removeStaleParts(target.parent_path());
    // The kept part file, unless another download of the same target holds it
    // now; then a part file of its own, as a fresh start.
    auto kept = target.parent_path() / partName(target.filename().string());
    if (const int fd = ::open(kept.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666); fd >= 0) {
        struct stat st {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            ::lseek(fd, 0, SEEK_END) >= 0) {
            if (replacing && st.st_size == 0) (void)::fchmod(fd, old.st_mode & 07777);
            return std::unique_ptr<PartFile>(
                new PartFile(target, std::move(kept), fd, static_cast<std::uint64_t>(st.st_size)));
        }
        ::close(fd);
    } else if (errno != ELOOP && errno != EISDIR) {
        return fail(pathError(target, errno));
    }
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
        return std::unique_ptr<PartFile>(new PartFile(target, std::move(temp), fd, 0));
    }
}

Status PartFile::truncate() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        failure_ = pathError(target_, errno);
        return fail(*failure_);
    }
    size_ = 0;
    return {};
}

Result<std::size_t> PartFile::readAt(std::uint64_t offset, std::span<std::byte> buf) {
    for (;;) {
        const ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        failure_ = pathError(target_, errno);
        return fail(*failure_);
    }
}

void PartFile::keep() {
    if (done_) return;
    if (size_ == 0) return discard();
    done_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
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
        size_ += static_cast<std::uint64_t>(n);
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
