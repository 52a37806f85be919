#pragma once
// LIST output (RFC 959 leaves its format to the server): the Unix "ls -l"
// style most servers send and the DOS style of IIS and some Windows servers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/wire.hpp"

namespace vt::ftp {

struct ListLine {
    std::string name;
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;  // ms since 1970, absent before 1970-01-01T00:00:01Z
};

// One line (without its line end). nullopt for a line in neither style, such
// as the "total 12" header. `nowMs` decides the year of dates listed without
// one: the current year, or the year before when that would put the date more
// than a day in the future (a file changed in December, listed in January).
std::optional<ListLine> parseListLine(std::string_view line, std::int64_t nowMs);

// The whole listing of `dir`: unparsable lines, "." and ".." dropped, entry
// paths joined onto `dir`, sorted in entry order. Lines are UTF-8 without
// their line ends.
Listing buildListing(const std::string& dir, std::span<const std::string_view> lines, std::int64_t nowMs);
Listing buildListing(const std::string& dir, const std::vector<std::string>& lines, std::int64_t nowMs);

// The same from the raw bytes of a LIST data connection: lines end at each
// "\n", lose one "\r" before it, empty ones are skipped, and each is decoded
// as UTF-8 with bad sequences replaced by U+FFFD.
Listing buildListingFromStream(const std::string& dir, std::string_view data, std::int64_t nowMs);

std::int64_t nowMillis();

}  // namespace vt::ftp
