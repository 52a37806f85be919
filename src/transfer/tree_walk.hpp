#pragma once
// Gathering the files of a folder job before the first byte moves, so the
// job's total is exact from its first file on.
#include <cstdint>
#include <filesystem>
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
Status walkRemoteTree(RemoteSession& session, const std::string& remoteDir,
                      const std::filesystem::path& localDir, std::vector<FileCopy>& files);

// Walks the local folder depth first, following links, in name order. `dirs`
// receives `remoteDir` and then every remote folder to create, parents first.
// A folder met again below itself (a link loop) ends the walk with an error.
Status walkLocalTree(const std::filesystem::path& localDir, const std::string& remoteDir,
                     std::vector<std::string>& dirs, std::vector<FileCopy>& files);

}  // namespace vt
