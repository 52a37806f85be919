/*
 * Works on path text alone, without asking the disk, so results hold for paths that don't exist.
 */
#include "local/local_fs.hpp"

namespace vt::local {

std::string joinPath(std::string_view dir, std::string_view name) {
    if (name.starts_with('/') || dir.empty()) return std::string(name);
    std::string out(dir);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

Status checkNoNul(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return fail(kNulInPath);
    return {};
}

std::optional<std::string> parentPath(std::string_view path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return std::nullopt;  // "" or only slashes: a root
    auto slash = path.rfind('/', end);
    if (slash == std::string_view::npos) return std::string();  // one relative component
    // Skips the whole run of slashes before the last component: "/a//b/" has slash 3 and keep 1,
    // giving "/a". For "/a" nothing precedes the slash, so the parent is the root.
    auto keep = path.find_last_not_of('/', slash);
    if (keep == std::string_view::npos) return std::string("/");
    return std::string(path.substr(0, keep + 1));
}

}  // namespace vt::local
