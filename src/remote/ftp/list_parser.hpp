#pragma once
// LIST output (RFC 959 leaves its format to the server): the Unix "ls -l"
// style most servers send and the DOS style of IIS and some Windows servers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire.hpp"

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

// The year rule's figures, worked out once per listing: where each month
// of this year and last year starts, and how many days it has.
struct ListClock {
    explicit ListClock(std::int64_t nowMs);

    std::int64_t latestMs;  // now plus a day: a year-less date after it is last year's
    std::int64_t monthStartMs[2][12];
    std::uint8_t monthDays[2][12];
};

// A listing read from a LIST data connection as its bytes arrive: each line
// is parsed as soon as its "\n" is in, so a large folder is mostly parsed
// while the server is still sending it, and only the names are kept.
// Lines lose one "\r" before their "\n", empty ones are skipped, a last line
// without "\n" counts, and names are decoded as UTF-8 with bad sequences
// replaced by U+FFFD.
class ListingStream {
public:
    explicit ListingStream(std::int64_t nowMs);
    ~ListingStream();
    ListingStream(const ListingStream&) = delete;
    ListingStream& operator=(const ListingStream&) = delete;

    void feed(std::string_view bytes);

    // One whole line without its line end, taken as it stands.
    void addLine(std::string_view line);

    // The listing of `dir`: unparsable lines, "." and ".." dropped, entry
    // paths joined onto `dir`, sorted in entry order.
    Listing finish(const std::string& dir);

private:
    // A kept line's fields in 24 bytes; its name lies in `names_`. A listing
    // of a large folder holds one per entry until it is sorted, so every
    // byte counts. Real names are a few hundred bytes at most; a longer one
    // is refused with its line.
    struct Parsed {
        std::uint64_t nameAt : 40;
        std::uint64_t nameLength : 22;
        std::uint64_t kind : 2;  // an EntryKind
        std::uint64_t size;
        std::int64_t modified;  // ms since 1970, 0 when unknown
    };
    static constexpr std::size_t kLongestName = (std::size_t{1} << 22) - 1;
    static constexpr std::size_t kMostNameBytes = std::size_t{1} << 40;

    // `readable` bytes from the line's start may be read, at least its length;
    // `knownSpace`, when given, marks the white space among the first 64.
    void addLine(std::string_view line, std::size_t readable, const std::uint64_t* knownSpace = nullptr);
    void endLine(std::string_view text, std::size_t readable,
                 const std::uint64_t* knownSpace = nullptr);  // a line cut at its "\n"

    // The working memory of the last listing, kept for the next one.
    struct Kept;
    static Kept& kept();

    ListClock clock_;
    std::string names_;
    std::vector<Parsed> parsed_;
    EntryOrder order_;     // fed each name as it is kept, while it is in the cache
    std::string partial_;  // the start of a line whose "\n" has not come yet
};

// The whole listing of `dir` from lines that are UTF-8 without their line
// ends, or from the raw bytes of a LIST data connection, as ListingStream.
Listing buildListing(const std::string& dir, std::span<const std::string_view> lines, std::int64_t nowMs);
Listing buildListing(const std::string& dir, const std::vector<std::string>& lines, std::int64_t nowMs);
Listing buildListingFromStream(const std::string& dir, std::string_view data, std::int64_t nowMs);

std::int64_t nowMillis();

}  // namespace vt::ftp
