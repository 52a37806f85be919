#include "transfer/tree_walk.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <system_error>

#include "core/utf8.hpp"
#include "platform/file_status.hpp"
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

// The same, with each byte that is not part of valid UTF-8 written as \xNN:
// names that differ only there must still read differently.
std::string printableBytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const int n = utf8SequenceAt(text, i);
        if (n > 0) {
            out += printable(text.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
            continue;
        }
        for (int k = 0; k < -n; ++k, ++i) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += buf;
        }
    }
    return out;
}

// True when `child`, taken lexically, lies strictly below `root`.
bool staysBelow(const fs::path& root, const fs::path& child) {
    const fs::path rel = child.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

bool sameEntries(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FileEntry& x, const FileEntry& y) {
        return x.name == y.name && x.kind == y.kind && x.size == y.size && x.modified == y.modified;
    });
}

// The folder being walked that a link leads back to, if any. The path
// decides where the server resolves links (SFTP); an FTP server names the
// folder by the way it was reached, so there a listing equal to that of a
// folder the walk is in, down to every size and time, counts as that folder.
const RemoteAncestor* loopsBackTo(const RemoteAncestor* chain, const std::string& path,
                                  const std::vector<FileEntry>* entries) {
    for (const RemoteAncestor* a = chain; a; a = a->parent.get())
        if (a->path == path || (entries && sameEntries(a->entries, *entries))) return a;
    return nullptr;
}

void skipLoop(std::vector<std::string>& skipped, const FileEntry& link, const RemoteAncestor& back) {
    skipped.push_back("Skipped link \"" + printable(link.path) + "\": it leads back to \"" +
                      printable(back.path) + "\", a folder this download is already in");
}

// Whether the walk takes the link `e`: as a folder when `folder` comes back
// true, else as a file. False, with a note in `skipped`, when it is left out.
bool followLink(RemoteSession& session, const RemoteAncestor* chain, std::vector<std::string>& skipped,
                const FileEntry& e, bool& folder) {
    auto linked = session.linkedFolder(e.path);
    if (!linked) {
        skipped.push_back("Skipped link \"" + printable(e.path) + "\": its target cannot be reached (" +
                          linked.error().message + ")");
        return false;
    }
    folder = linked->has_value();
    if (!folder) return true;
    if (const RemoteAncestor* back = loopsBackTo(chain, **linked, nullptr)) {
        skipLoop(skipped, e, *back);
        return false;
    }
    return true;
}

struct Visited {
    std::uint64_t dev;
    std::uint64_t ino;
    fs::path path;
};

struct LocalWalk {
    const ServerName& serverName;
    std::vector<Visited> ancestors;
    std::vector<std::string>& dirs;
    std::vector<FileCopy>& files;
};

// Two names that the server would store as one: the second upload would
// silently replace the first.
Status checkServerNames(const fs::path& localDir, const std::vector<std::string>& names,
                        std::vector<std::string>& onServer, const ServerName& serverName) {
    onServer.clear();
    if (!serverName) {
        onServer = names;  // bytes go as they are, and names of one folder differ
        return {};
    }
    std::map<std::string, const std::string*> seen;
    for (const std::string& name : names) {
        onServer.push_back(serverName(name));
        auto [it, fresh] = seen.emplace(onServer.back(), &name);
        if (!fresh)
            return fail("Two files would become one on the server: \"" +
                        printableBytes((localDir / *it->second).string()) + "\" and \"" +
                        printableBytes((localDir / name).string()) + "\" are both named \"" +
                        printableBytes(onServer.back()) + "\" there");
    }
    return {};
}

Status walkLocal(const fs::path& localDir, const std::string& remoteDir, LocalWalk& walk) {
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
    std::vector<std::string> onServer;
    if (auto st = checkServerNames(localDir, names, onServer, walk.serverName); !st) return st;

    for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path child = localDir / names[i];
        const std::string remoteChild =
            remoteDir.ends_with('/') ? remoteDir + onServer[i] : remoteDir + "/" + onServer[i];
        auto st = platform::fileStatus(child.string());
        if (!st) return fail(pathError(child, st.error()));
        if (!st->isDirectory) {
            walk.files.push_back({child.string(), remoteChild, st->size});
            continue;
        }
        // Only a link can lead back to a folder that is still being walked;
        // following it would never end.
        auto loop = std::find_if(walk.ancestors.begin(), walk.ancestors.end(),
                                 [&](const Visited& v) { return v.dev == st->device && v.ino == st->inode; });
        if (loop != walk.ancestors.end())
            return fail("Link loop: " + child.string() + " leads back to " + loop->path.string());
        walk.dirs.push_back(remoteChild);
        walk.ancestors.push_back({st->device, st->inode, child});
        if (auto r = walkLocal(child, remoteChild, walk); !r) return r;
        walk.ancestors.pop_back();
    }
    return {};
}

}  // namespace

Status visitRemoteFolder(RemoteSession& session, const fs::path& root, const RemoteFolder& folder,
                         const std::function<Status(FileCopy)>& onFile,
                         const std::function<Status(RemoteFolder)>& onFolder,
                         std::vector<std::string>* skipped) {
    auto listing = session.list(folder.path);
    if (!listing) return fail(listing.error());
    // Not only links are checked: a machine listing (MLSD) describes a link
    // by what it leads to, so a link back to a parent folder may be listed
    // as a folder.
    if (folder.via && skipped) {
        if (const RemoteAncestor* back = loopsBackTo(folder.parent.get(), listing->path, &listing->entries)) {
            skipLoop(*skipped, *folder.via, *back);
            return {};
        }
    }
    std::error_code ec;
    fs::create_directories(folder.local, ec);
    if (ec) return fail(pathError(folder.local, ec.value()));
    auto self = std::make_shared<const RemoteAncestor>(
        RemoteAncestor{listing->path, std::move(listing->entries), folder.parent});
    for (const FileEntry& e : self->entries) {
        if (auto why = unsafeNameReason(e.name))
            return fail("Refused to download \"" + printable(e.name) + "\" listed in " + folder.path + ": " +
                        *why + " could lead outside " + root.string());
        const fs::path child = folder.local / e.name;
        if (!staysBelow(root, child))
            return fail("Refused to download \"" + printable(e.name) + "\" listed in " + folder.path + ": " +
                        child.string() + " is outside " + root.string());
        bool linkedFolder = false;
        if (e.kind == EntryKind::Link && skipped &&
            !followLink(session, self.get(), *skipped, e, linkedFolder))
            continue;
        auto next = e.kind == EntryKind::Dir || linkedFolder ? onFolder({e.path, child, e, self})
                                                             : onFile({e.path, child.string(), e.size});
        if (!next) return next;
    }
    return {};
}

Status walkRemoteTree(RemoteSession& session, const std::string& remoteDir, const fs::path& localDir,
                      std::vector<FileCopy>& files, std::vector<std::string>* skipped) {
    const auto onFile = [&](FileCopy f) -> Status {
        files.push_back(std::move(f));
        return {};
    };
    // Depth first: a folder is walked where the listing names it.
    std::function<Status(RemoteFolder)> onFolder = [&](const RemoteFolder& sub) {
        return visitRemoteFolder(session, localDir, sub, onFile, onFolder, skipped);
    };
    return visitRemoteFolder(session, localDir, {remoteDir, localDir, std::nullopt, nullptr}, onFile,
                             onFolder, skipped);
}

Status walkLocalTree(const fs::path& localDir, const std::string& remoteDir, std::vector<std::string>& dirs,
                     std::vector<FileCopy>& files, const ServerName& serverName) {
    auto st = platform::fileStatus(localDir.string());
    if (!st) return fail(pathError(localDir, st.error()));
    if (!st->isDirectory) return fail(pathError(localDir, ENOTDIR));
    LocalWalk walk{serverName, {{st->device, st->inode, localDir}}, dirs, files};
    dirs.push_back(remoteDir);
    return walkLocal(localDir, remoteDir, walk);
}

}  // namespace vt
