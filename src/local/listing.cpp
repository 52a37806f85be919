#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "local/local_fs.hpp"
#include "platform/folders.hpp"

namespace vt::local {
namespace {

// Milliseconds since the epoch, cut (not rounded) to whole milliseconds.
// Anything before 1970-01-01 00:00:01 UTC counts as unknown: file systems use
// a zero time for "never set", and times before the epoch are not trusted.
std::optional<std::int64_t> modifiedMillis(const struct stat& st) {
    std::int64_t sec = st.st_mtim.tv_sec;
    if (sec < 1) return std::nullopt;
    if (sec > std::numeric_limits<std::int64_t>::max() / 1000 - 1) return std::nullopt;
    return sec * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

class DirHandle {
public:
    explicit DirHandle(DIR* d) : d_(d) {}
    ~DirHandle() {
        if (d_) closedir(d_);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* get() const { return d_; }

private:
    DIR* d_;
};

}  // namespace

Result<std::string> home() { return platform::homeDir(); }

Result<Listing> list(const std::string& path) {
    if (auto ok = checkNoNul(path); !ok) return fail(path + ": " + ok.error().message);
    DirHandle dir(opendir(path.c_str()));
    if (!dir.get()) return fail(path + ": " + platform::systemErrorText(errno));
    int fd = dirfd(dir.get());

    Listing out;
    out.path = path;
    out.parent = parentPath(path);
    while (dirent* e = readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // The target's metadata first, so a working link shows what it points
        // to; only when that cannot be read does the link itself count.
        struct stat st;
        if (fstatat(fd, e->d_name, &st, 0) != 0 && fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;

        FileEntry fe;
        fe.kind = S_ISLNK(st.st_mode)   ? EntryKind::Link
                  : S_ISDIR(st.st_mode) ? EntryKind::Dir
                                        : EntryKind::File;
        fe.size = fe.kind == EntryKind::Dir ? 0 : static_cast<std::uint64_t>(st.st_size);
        fe.modified = modifiedMillis(st);
        // Bytes as the disk has them: the wire record makes them text.
        fe.name = std::string(name);
        fe.path = joinPath(path, name);
        out.entries.push_back(std::move(fe));
    }
    sortEntries(out.entries);
    return out;
}

}  // namespace vt::local
