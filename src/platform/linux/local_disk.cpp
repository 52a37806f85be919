#include "platform/local_disk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>

namespace vt::platform {
namespace {

std::unexpected<int> lastError() { return std::unexpected(errno); }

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

// Empties the folder open as `top` (taken over and closed here), depth first.
// Every step works relative to an open folder and opens sub-folders with
// O_NOFOLLOW, so a link met anywhere in the tree is unlinked as a link and a
// folder swapped for a link half-way is refused rather than entered: nothing
// outside the tree is ever touched.
std::expected<void, int> removeContents(int top) {
    struct Level {
        DIR* dir;
        std::string name;  // this folder's name inside the level above
    };
    std::vector<Level> stack;
    auto closeAll = [&] {
        for (auto& l : stack) closedir(l.dir);
        stack.clear();
    };

    DIR* d = fdopendir(top);
    if (!d) {
        int err = errno;
        close(top);
        return std::unexpected(err);
    }
    stack.push_back({d, {}});

    while (!stack.empty()) {
        DIR* cur = stack.back().dir;
        int fd = dirfd(cur);
        errno = 0;
        dirent* e = readdir(cur);
        if (!e) {
            if (int err = errno) {
                closeAll();
                return std::unexpected(err);
            }
            std::string name = std::move(stack.back().name);
            closedir(cur);
            stack.pop_back();
            if (!stack.empty() && unlinkat(dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0) {
                int err = errno;
                closeAll();
                return std::unexpected(err);
            }
            continue;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;

        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                int err = errno;
                closeAll();
                return std::unexpected(err);
            }
            isDir = S_ISDIR(st.st_mode);
        }
        if (!isDir) {
            if (unlinkat(fd, e->d_name, 0) != 0) {
                int err = errno;
                closeAll();
                return std::unexpected(err);
            }
            continue;
        }
        int sub = openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* subDir = sub >= 0 ? fdopendir(sub) : nullptr;
        if (!subDir) {
            int err = errno;
            if (sub >= 0) close(sub);
            closeAll();
            return std::unexpected(err);
        }
        stack.push_back({subDir, std::string(name)});
    }
    return {};
}

}  // namespace

std::expected<std::vector<FolderItem>, int> readFolder(const std::string& path) {
    DirHandle dir(opendir(path.c_str()));
    if (!dir.get()) return lastError();
    int fd = dirfd(dir.get());
    std::vector<FolderItem> out;
    while (dirent* e = readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // The target's metadata first, so a working link shows what it points
        // to; only when that cannot be read does the link itself count.
        struct stat st;
        if (fstatat(fd, e->d_name, &st, 0) != 0 && fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        FolderItem item;
        item.kind = S_ISLNK(st.st_mode)   ? EntryKind::Link
                    : S_ISDIR(st.st_mode) ? EntryKind::Dir
                                          : EntryKind::File;
        item.size = item.kind == EntryKind::Dir ? 0 : static_cast<std::uint64_t>(st.st_size);
        item.modified = modifiedMillis(st);
        item.name = std::string(name);
        out.push_back(std::move(item));
    }
    return out;
}

std::expected<void, int> makeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0) return lastError();
    return {};
}

std::expected<void, int> removeEntry(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return lastError();
    if (!S_ISDIR(st.st_mode)) {
        // A file or a link of any kind: unlink addresses the entry itself.
        if (unlink(path.c_str()) != 0) return lastError();
        return {};
    }
    // lstat follows a link when the path ends in "/", so open the folder by
    // its name without trailing slashes and refuse a link there (ENOTDIR).
    std::string bare = path;
    while (bare.size() > 1 && bare.ends_with('/')) bare.pop_back();
    int fd = open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return lastError();
    if (auto s = removeContents(fd); !s) return s;
    if (rmdir(path.c_str()) != 0) return lastError();
    return {};
}

std::expected<void, int> renameEntry(const std::string& from, const std::string& to) {
    // rename(2) would also quietly replace an empty folder with a folder, so
    // a folder asks for RENAME_NOREPLACE.
    struct stat st;
    bool isDir = lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    unsigned flags = isDir ? RENAME_NOREPLACE : 0;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) return lastError();
    return {};
}

}  // namespace vt::platform
