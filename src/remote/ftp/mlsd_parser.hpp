#pragma once
// Machine listings (RFC 3659): the lines of MLSD and the entry of an MLST
// reply, each "fact=value;fact=value; name" with exact sizes and UTC times.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/wire.hpp"

namespace vt::ftp {

struct MlsdEntry {
    std::string_view name;  // points into the line
    EntryKind kind = EntryKind::File;
    std::optional<std::uint64_t> size;
    std::int64_t modified = 0;  // ms since 1970 UTC; 0 when unknown or before 1970-01-01T00:00:01Z
};

// One line without its line end. The facts end at the first "; " (or the
// line starts with its blank and has none); the name is everything after it,
// blanks and ";" included. False for a line that is no entry: no "; ", no
// name, a fact without "=", or the listed folder
// itself and its parent (type cdir and pdir). Unknown facts are ignored,
// and so are a size or time that do not read as one. Links are "OS.unix=slink"
// or "OS.unix=symlink" types (a target may follow after ":"); other types
// than file, dir and links count as files.
bool parseMlsdLine(std::string_view line, MlsdEntry& out);

// The size of a file from a whole MLST reply (its entry is the line that
// starts with a blank); nullopt for anything but a file with a size.
std::optional<std::uint64_t> parseMlstSize(std::string_view reply);
// The same for the file's modification time (ms since 1970 UTC).
std::optional<std::int64_t> parseMlstModified(std::string_view reply);
// The time of a reply to MDTM (RFC 3659 section 3): "213 YYYYMMDDHHMMSS[.sss]", in UTC.
std::optional<std::int64_t> parseMdtmReply(std::string_view text);

}  // namespace vt::ftp
