/*
 * Changes entries on the local disk: paths are checked for NUL first, then the platform does the
 * work and its error number becomes the system's text.
 */
#include <string>

#include "local/local_fs.hpp"
#include "platform/folders.hpp"
#include "platform/local_disk.hpp"

namespace vt::local {
namespace {

Status done(std::expected<void, int> result) {
    if (!result) return fail(platform::systemErrorText(result.error()));
    return {};
}

}  // namespace

Status makeDir(const std::string& path) {
    if (auto ok = checkNoNul(path); !ok) return ok;
    return done(platform::makeFolder(path));
}

Status remove(const std::string& path) {
    if (auto ok = checkNoNul(path); !ok) return ok;
    return done(platform::removeEntry(path));
}

Status rename(const std::string& from, const std::string& to) {
    if (auto ok = checkNoNul(from); !ok) return ok;
    // Both paths are checked before the disk is touched, so a bad target changes nothing.
    if (auto ok = checkNoNul(to); !ok) return ok;
    return done(platform::renameEntry(from, to));
}

}  // namespace vt::local
