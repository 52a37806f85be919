#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "local/local_fs.hpp"
#include "platform/folders.hpp"

namespace vt::local {
namespace {

std::unexpected<Error> systemFailure(int err = errno) { return fail(platform::systemErrorText(err)); }

// Empties the folder open as `top` (taken over and closed here), depth first.
// Every step works relative to an open folder and opens sub-folders with
// O_NOFOLLOW, so a link met anywhere in the tree is unlinked as a link and a
// folder swapped for a link half-way is refused rather than entered: nothing
// outside the tree is ever touched.
Status removeContents(int top) {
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
        return systemFailure(err);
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
                return systemFailure(err);
            }
            std::string name = std::move(stack.back().name);
            closedir(cur);
            stack.pop_back();
            if (!stack.empty() && unlinkat(dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0) {
                int err = errno;
                closeAll();
                return systemFailure(err);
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
                return systemFailure(err);
            }
            isDir = S_ISDIR(st.st_mode);
        }
        if (!isDir) {
            if (unlinkat(fd, e->d_name, 0) != 0) {
                int err = errno;
                closeAll();
                return systemFailure(err);
            }
            continue;
        }
        int sub = openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* subDir = sub >= 0 ? fdopendir(sub) : nullptr;
        if (!subDir) {
            int err = errno;
            if (sub >= 0) close(sub);
            closeAll();
            return systemFailure(err);
        }
        stack.push_back({subDir, std::string(name)});
    }
    return {};
}

}  // namespace

Status makeDir(const std::string& path) {
    if (auto ok = checkNoNul(path); !ok) return ok;
    if (mkdir(path.c_str(), 0777) != 0) return systemFailure();
    return {};
}

Status remove(const std::string& path) {
    if (auto ok = checkNoNul(path); !ok) return ok;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return systemFailure();
    if (!S_ISDIR(st.st_mode)) {
        // A file or a link of any kind: unlink addresses the entry itself.
        if (unlink(path.c_str()) != 0) return systemFailure();
        return {};
    }
    // lstat follows a link when the path ends in "/", so open the folder by
    // its name without trailing slashes and refuse a link there (ENOTDIR).
    std::string bare = path;
    while (bare.size() > 1 && bare.ends_with('/')) bare.pop_back();
    int fd = open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return systemFailure();
    if (auto s = removeContents(fd); !s) return s;
    if (rmdir(path.c_str()) != 0) return systemFailure();
    return {};
}

Status rename(const std::string& from, const std::string& to) {
    // rename(2) replaces an existing file at `to` and refuses a move across
    // file systems (EXDEV) rather than copying. It would also quietly replace
    // an empty folder with a folder; a folder is never renamed onto anything
    // that exists, so that case asks for RENAME_NOREPLACE (EEXIST).
    if (auto ok = checkNoNul(from); !ok) return ok;
    if (auto ok = checkNoNul(to); !ok) return ok;
    struct stat st;
    bool isDir = lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    unsigned flags = isDir ? RENAME_NOREPLACE : 0;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) return systemFailure();
    return {};
}

}  // namespace vt::local
