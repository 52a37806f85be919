#include "transfer/local_files.hpp"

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
    auto file = platform::LocalFile::openForReading(path);
    if (!file) return fail(pathError(path, file.error()));
    return std::unique_ptr<LocalSource>(new LocalSource(path, std::move(*file)));
}

Result<std::size_t> LocalSource::read(std::span<std::byte> buf) {
    auto n = file_.read(buf);
    if (n) return *n;
    failure_ = pathError(path_, n.error());
    return fail(*failure_);
}

Result<std::unique_ptr<PartFile>> PartFile::create(const std::filesystem::path& target) {
    const std::string stem = target.filename().string().substr(0, kMaxStemInTempName);
    const std::optional<unsigned> oldPermissions = platform::regularFilePermissions(target);
    for (int attempt = 0;; ++attempt) {
        auto temp = target.parent_path() / ("." + stem + ".part-" + randomSuffix());
        auto file = platform::LocalFile::createNew(temp);
        if (!file) {
            if (file.error() == EEXIST && attempt < 8) continue;
            return fail(pathError(target, file.error()));
        }
        // Truncating the old file in place would have kept its permissions;
        // the replacement keeps them too.
        if (oldPermissions) (void)file->setPermissions(*oldPermissions);
        return std::unique_ptr<PartFile>(new PartFile(target, std::move(temp), std::move(*file)));
    }
}

Status PartFile::write(std::span<const std::byte> chunk) {
    if (auto written = file_.writeAll(chunk); !written) {
        failure_ = pathError(target_, written.error());
        return fail(*failure_);
    }
    return {};
}

Status PartFile::commit() {
    if (done_) return fail(pathError(target_, EBADF));
    if (auto closed = file_.close(); !closed) {
        discard();
        return fail(pathError(target_, closed.error()));
    }
    if (auto renamed = platform::renameFile(temp_, target_); !renamed) {
        discard();
        return fail(pathError(target_, renamed.error()));
    }
    done_ = true;
    return {};
}

void PartFile::discard() {
    if (done_) return;
    done_ = true;
    if (file_.isOpen()) (void)file_.close();
    platform::removeFile(temp_);
}

}  // namespace vt
