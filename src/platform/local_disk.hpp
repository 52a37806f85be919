#pragma once
// The local disk's folders as the "This computer" pane changes and reads
// them. Failures are the errno of the call that failed, for the caller to
// word.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/wire.hpp"

namespace vt::platform {

// One entry of a folder as the disk has it: the name's bytes as they are, and
// for a working link what it points to; only a link whose target cannot be
// read counts as a link.
struct FolderItem {
    std::string name;
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;  // 0 for folders
    // Milliseconds since the epoch, cut to whole milliseconds; none for times
    // before 1970-01-01 00:00:01 UTC, which file systems use for "never set".
    std::optional<std::int64_t> modified;
};

// Every entry but "." and "..", in the order the disk gives them. Entries
// that vanish while the folder is read are left out.
std::expected<std::vector<FolderItem>, int> readFolder(const std::string& path);

std::expected<void, int> makeFolder(const std::string& path);

// A folder goes with everything inside it; links are removed as links and
// never entered. Anything else is removed as a single entry.
std::expected<void, int> removeEntry(const std::string& path);

// Replaces an existing file at `to`; a folder is never moved onto anything
// that exists (EEXIST), and nothing is copied across file systems (EXDEV).
std::expected<void, int> renameEntry(const std::string& from, const std::string& to);

}  // namespace vt::platform
