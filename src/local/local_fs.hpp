#pragma once
// The local disk as the "This computer" pane sees it. Stateless wrappers over
// the file-system calls; every failure is the system's text, "MESSAGE (os
// error N)", with the path in front where a listing cannot be opened.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/wire.hpp"

namespace vt::local {

// POSIX join: an absolute `name` replaces `dir`; otherwise one "/" between
// them unless `dir` is empty or already ends with one. Nothing is checked
// against the disk and ".." is kept as it is.
std::string joinPath(std::string_view dir, std::string_view name);

// `path` without its last component (trailing slashes do not count); none for
// "/" (or any run of slashes) and for the empty text. "a" gives "".
std::optional<std::string> parentPath(std::string_view path);

// A path from the page is a JSON string and may hold U+0000; the system
// calls would stop reading at it and act on a shorter, different path.
inline constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";
Status checkNoNul(std::string_view path);

Result<std::string> home();
Result<Listing> list(const std::string& path);
Status makeDir(const std::string& path);
// A folder goes with everything inside it; links are removed as links and
// never entered. Anything else is removed as a single entry.
Status remove(const std::string& path);
Status rename(const std::string& from, const std::string& to);

}  // namespace vt::local
