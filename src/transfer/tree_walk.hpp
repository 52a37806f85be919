#pragma once
// Gathering the files of a folder job before the first byte moves, so the
// job's total is exact from its first file on.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "remote/remote_session.hpp"

namespace vt {

// One file to copy: from `source` to `target` (remote to local for a
// download, local to remote for an upload).
struct FileCopy {
    std::string source;
    std::string target;
    std::uint64_t size = 0;
};

// Why a name from a server may not be joined to a local folder, or nothing
// when it may: ".", "..", empty, or a separator or NUL inside would let the
// joined path leave the folder the user chose.
std::optional<std::string> unsafeNameReason(std::string_view name);

// Walks the remote folder depth first, creating each local folder (empty ones
// included) as it goes and collecting the files. Every name the server lists
// is checked before it is joined, and the joined path must stay below
// `localDir`; the first offending entry ends the walk with a message naming it.
// A link to a folder is walked as a folder; one that leads back to a folder
// being walked (a loop) or whose target cannot be reached is left out, with a
// line in `skipped` saying which and why. Without `skipped` links are files.
Status walkRemoteTree(RemoteSession& session, const std::string& remoteDir,
                      const std::filesystem::path& localDir, std::vector<FileCopy>& files,
                      std::vector<std::string>* skipped = nullptr);

// A folder a remote walk is in, as the server named and listed it, with the
// folders above it: what a link is checked against for loops.
struct RemoteAncestor {
    std::string path;
    std::vector<FileEntry> entries;
    std::shared_ptr<const RemoteAncestor> parent;
};

// One folder of a remote walk still to be listed: its remote path, its local
// folder, the entry it was reached through (none for the top) and the
// folders above it.
struct RemoteFolder {
    std::string path;
    std::filesystem::path local;
    std::optional<FileEntry> via;
    std::shared_ptr<const RemoteAncestor> parent;
};

// One step of walkRemoteTree, for walks spread over several connections:
// lists `folder`, creates its local folder, checks every name as the whole
// walk does, and hands each file and each folder to walk on, in the
// listing's order. `root` is the walk's top local folder.
Status visitRemoteFolder(RemoteSession& session, const std::filesystem::path& root,
                         const RemoteFolder& folder, const std::function<Status(FileCopy)>& onFile,
                         const std::function<Status(RemoteFolder)>& onFolder,
                         std::vector<std::string>* skipped);

// The name a local name gets on the server (RemoteSession::serverName).
using ServerName = std::function<std::string(std::string_view)>;

// Walks the local folder depth first, following links, in name order. `dirs`
// receives `remoteDir` and then every remote folder to create, parents first.
// Names keep their bytes. A folder met again below itself (a link loop) ends
// the walk with an error, and so do two names of one folder that `serverName`
// turns into the same one, before anything is sent.
Status walkLocalTree(const std::filesystem::path& localDir, const std::string& remoteDir,
                     std::vector<std::string>& dirs, std::vector<FileCopy>& files,
                     const ServerName& serverName = {});

}  // namespace vt
