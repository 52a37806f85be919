#include "transfer/local_files.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <unordered_map>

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

// True once per folder in a while: a folder job writing thousands of files
// into one folder must not read the whole folder again for each of them.
bool dueForSweep(const std::filesystem::path& folder) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kSweepEvery = std::chrono::minutes(10);
    constexpr std::size_t kFoldersRemembered = 4096;
    static std::mutex mutex;
    static std::unordered_map<std::string, Clock::time_point> swept;
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    if (swept.size() >= kFoldersRemembered) swept.clear();
    auto [at, fresh] = swept.try_emplace(folder.string(), now);
    if (fresh) return true;
    if (now - at->second < kSweepEvery) return false;
    at->second = now;
    return true;
}

// Part files that nobody came back for: a download interrupted for good
// would otherwise leave one behind in the folder forever.
void removeStaleParts(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    if (!dueForSweep(folder)) return;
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

// The target's (shortened) name and a hash of the whole of it, so two
// targets whose names share the first 120 bytes still get part files of
// their own.
std::string partFileName(const std::string& name) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return "." + name.substr(0, kMaxStemInTempName) + std::string(kPartMark) + hex;
}

std::string remotePartPath(const std::string& target) {
    const auto slash = target.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, name) + partFileName(target.substr(name));
}

std::string pathError(const std::filesystem::path& path, int err) {
    return path.string() + ": " + platform::systemErrorText(err);
}

Result<std::unique_ptr<LocalSource>> LocalSource::open(const std::filesystem::path& path) {
    auto file = platform::LocalFile::openForReading(path);
    if (!file) return fail(pathError(path, file.error()));
    auto size = file->size();
    if (!size) return fail(pathError(path, size.error()));
    return std::unique_ptr<LocalSource>(new LocalSource(path, std::move(*file), *size));
}

Status LocalSource::seek(std::uint64_t offset) {
    if (auto moved = file_.seek(offset); !moved) {
        failure_ = pathError(path_, moved.error());
        return fail(*failure_);
    }
    return {};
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
    removeStaleParts(target.parent_path());
    // The kept part file, unless another download of the same target holds it
    // now; then a part file of its own, as a fresh start.
    auto kept = target.parent_path() / partFileName(target.filename().string());
    if (auto file = platform::LocalFile::openExclusiveForAppend(kept)) {
        auto size = file->size();
        if (!size) return fail(pathError(target, size.error()));
        if (oldPermissions && *size == 0) (void)file->setPermissions(*oldPermissions);
        return std::unique_ptr<PartFile>(new PartFile(target, std::move(kept), std::move(*file), *size));
    } else if (file.error() != EWOULDBLOCK && file.error() != ELOOP && file.error() != EISDIR) {
        return fail(pathError(target, file.error()));
    }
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
        return std::unique_ptr<PartFile>(new PartFile(target, std::move(temp), std::move(*file), 0));
    }
}

PartFile::PartFile(std::filesystem::path target, std::filesystem::path temp, platform::LocalFile file,
                   std::uint64_t size)
    : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)), size_(size) {
    if (size_ == 0) return;
    if (auto note = file_.note(kPartOriginNote)) {
        std::int64_t ms = 0;
        auto [p, ec] = std::from_chars(note->data(), note->data() + note->size(), ms);
        if (ec == std::errc() && p == note->data() + note->size()) origin_ = ms;
    }
}

void PartFile::noteOrigin(std::optional<std::int64_t> modified) {
    origin_ = modified;
    // Where notes cannot be kept, a later download falls back on comparing bytes.
    if (modified)
        (void)file_.setNote(kPartOriginNote, std::to_string(*modified));
    else
        file_.removeNote(kPartOriginNote);
}

Status PartFile::write(std::span<const std::byte> chunk) {
    if (auto written = file_.writeAll(chunk); !written) {
        failure_ = pathError(target_, written.error());
        return fail(*failure_);
    }
    size_ += chunk.size();
    return {};
}

Status PartFile::truncate() {
    if (auto emptied = file_.truncate(); !emptied) {
        failure_ = pathError(target_, emptied.error());
        return fail(*failure_);
    }
    size_ = 0;
    noteOrigin(std::nullopt);
    return {};
}

Result<std::size_t> PartFile::readAt(std::uint64_t offset, std::span<std::byte> buf) {
    auto n = file_.readAt(offset, buf);
    if (n) return *n;
    failure_ = pathError(target_, n.error());
    return fail(*failure_);
}

void PartFile::keep() {
    if (done_) return;
    if (size_ == 0) return discard();
    done_ = true;
    if (file_.isOpen()) (void)file_.close();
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
