/*
 * Reads one folder into a sorted listing for the pane. The platform supplies raw items; each gets
 * its full path here, and sortEntries then puts folders first, by lower-cased name.
 */
#include "local/local_fs.hpp"
#include "platform/folders.hpp"
#include "platform/local_disk.hpp"

namespace vt::local {

Result<std::string> home() { return platform::homeDir(); }

Result<Listing> list(const std::string& path) {
    if (auto ok = checkNoNul(path); !ok) return fail(path + ": " + ok.error().message);
    auto items = platform::readFolder(path);
    if (!items) return fail(path + ": " + platform::systemErrorText(items.error()));
    Listing out;
    out.path = path;
    out.parent = parentPath(path);
    out.entries.reserve(items->size());
    for (platform::FolderItem& item : *items) {
        FileEntry fe;
        fe.kind = item.kind;
        fe.size = item.size;
        fe.modified = item.modified;
        // Joined while item.name is still intact: the move below gives its text away.
        fe.path = joinPath(path, item.name);
        // Bytes as the disk has them: the wire record makes them text.
        fe.name = std::move(item.name);
        out.entries.push_back(std::move(fe));
    }
    // Sorted last, since readFolder's order is not relied on.
    sortEntries(out.entries);
    return out;
}

}  // namespace vt::local
