#include "transfer/tree_walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/utf8.hpp"
#include "transfer/local_files.hpp"

namespace vt {
namespace fs = std::filesystem;

std::optional<std::string> unsafeNameReason(std::string_view name) {
    if (name.empty()) return "an empty name";
    if (name == "." || name == "..") return "the name \".\" or \"..\"";
    if (name.find('/') != std::string_view::npos) return "a name with a path separator";
    if (name.find('\0') != std::string_view::npos) return "a name with a NUL byte";
    return std::nullopt;
}

namespace {

// Control characters as escapes (\r, \0, \xNN), so a hostile name can be
// quoted in a message without breaking it.
std::string printable(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\0':
                out += "\\0";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

// True when `child`, taken lexically, lies strictly below `root`.
bool staysBelow(const fs::path& root, const fs::path& child) {
    const fs::path rel = child.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

Status walkRemote(RemoteSession& session, const std::string& remoteDir, const fs::path& localDir,
                  const fs::path& root, std::vector<FileCopy>& files) {
    std::error_code ec;
    fs::create_directories(localDir, ec);
    if (ec) return fail(pathError(localDir, ec.value()));
    auto listing = session.list(remoteDir);
    if (!listing) return fail(listing.error());
    for (const FileEntry& e : listing->entries) {
        if (auto why = unsafeNameReason(e.name))
            return fail("Refused to download \"" + printable(e.name) + "\" listed in " + remoteDir + ": " +
                        *why + " could lead outside " + root.string());
        const fs::path child = localDir / e.name;
        if (!staysBelow(root, child))
            return fail("Refused to download \"" + printable(e.name) + "\" listed in " + remoteDir + ": " +
                        child.string() + " is outside " + root.string());
        if (e.kind == EntryKind::Dir) {
            if (auto st = walkRemote(session, e.path, child, root, files); !st) return st;
        } else {
            files.push_back({e.path, child.string(), e.size});
        }
    }
    return {};
}

struct Visited {
    dev_t dev;
    ino_t ino;
    fs::path path;
};

Status walkLocal(const fs::path& localDir, const std::string& remoteDir, std::vector<Visited>& ancestors,
                 std::vector<std::string>& dirs, std::vector<FileCopy>& files) {
    std::error_code ec;
    fs::directory_iterator it(localDir, ec);
    if (ec) return fail(pathError(localDir, ec.value()));
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(pathError(localDir, ec.value()));
        names.push_back(it->path().filename().string());
    }
    if (ec) return fail(pathError(localDir, ec.value()));
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        const fs::path child = localDir / name;
        const std::string text = lossyUtf8(name);
        const std::string remoteChild = remoteDir.ends_with('/') ? remoteDir + text : remoteDir + "/" + text;
        struct stat st {};
        if (::stat(child.c_str(), &st) != 0) return fail(pathError(child, errno));
        if (!S_ISDIR(st.st_mode)) {
            files.push_back({child.string(), remoteChild, static_cast<std::uint64_t>(st.st_size)});
            continue;
        }
        // Only a link can lead back to a folder that is still being walked;
        // following it would never end.
        auto loop = std::find_if(ancestors.begin(), ancestors.end(),
                                 [&](const Visited& v) { return v.dev == st.st_dev && v.ino == st.st_ino; });
        if (loop != ancestors.end())
            return fail("Link loop: " + child.string() + " leads back to " + loop->path.string());
        dirs.push_back(remoteChild);
        ancestors.push_back({st.st_dev, st.st_ino, child});
        if (auto r = walkLocal(child, remoteChild, ancestors, dirs, files); !r) return r;
        ancestors.pop_back();
    }
    return {};
}

}  // namespace

Status walkRemoteTree(RemoteSession& session, const std::string& remoteDir, const fs::path& localDir,
                      std::vector<FileCopy>& files) {
    return walkRemote(session, remoteDir, localDir, localDir, files);
}

Status walkLocalTree(const fs::path& localDir, const std::string& remoteDir, std::vector<std::string>& dirs,
                     std::vector<FileCopy>& files) {
    struct stat st {};
    if (::stat(localDir.c_str(), &st) != 0) return fail(pathError(localDir, errno));
    if (!S_ISDIR(st.st_mode)) return fail(pathError(localDir, ENOTDIR));
    std::vector<Visited> ancestors{{st.st_dev, st.st_ino, localDir}};
    dirs.push_back(remoteDir);
    return walkLocal(localDir, remoteDir, ancestors, dirs, files);
}

}  // namespace vt
