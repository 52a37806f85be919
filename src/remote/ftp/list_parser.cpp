#include "remote/ftp/list_parser.hpp"

#include <chrono>
#include <deque>

#include "host/utf8.hpp"
#include "remote/remote_session.hpp"

namespace vt::ftp {
namespace {

using namespace std::chrono;

// Matches \s in the listing formats.
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// A small cursor over one line.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool done() const { return i >= s.size(); }
    char peek() const { return done() ? '\0' : s[i]; }
    std::size_t spaces() {
        std::size_t start = i;
        while (!done() && space(s[i])) ++i;
        return i - start;
    }
    std::string_view word() {  // [^ ]+ as far as the next white space
        std::size_t start = i;
        while (!done() && !space(s[i])) ++i;
        return s.substr(start, i - start);
    }
    std::string_view digits(std::size_t maxLen = std::string_view::npos) {
        std::size_t start = i;
        while (!done() && digit(s[i]) && i - start < maxLen) ++i;
        return s.substr(start, i - start);
    }
    bool literal(std::string_view lit) {
        if (s.substr(i, lit.size()) != lit) return false;
        i += lit.size();
        return true;
    }
};

// v = v * 10 + digit, false on overflow.
bool addDigit(std::uint64_t& v, char c) {
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
    return true;
}

std::optional<std::uint64_t> toU64(std::string_view d) {
    if (d.empty()) return std::nullopt;
    std::uint64_t v = 0;
    if (d.size() <= 19) {  // below 10^19, so no overflow to check for
        for (char c : d) v = v * 10 + static_cast<std::uint64_t>(c - '0');
        return v;
    }
    for (char c : d) {
        if (!addDigit(v, c)) return std::nullopt;
    }
    return v;
}

// "%b": an English month name, abbreviated or full, any case.
std::optional<unsigned> monthNumber(std::string_view w) {
    static constexpr std::string_view names[] = {"january", "february", "march",     "april",   "may",      "june",
                                                  "july",    "august",   "september", "october", "november", "december"};
    if (w.size() < 3) return std::nullopt;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (w.size() == 3) {  // the usual case: "Jan", "Feb", ...
        char a = lower(w[0]), b = lower(w[1]), c = lower(w[2]);
        for (unsigned m = 0; m < 12; ++m)
            if (names[m][0] == a && names[m][1] == b && names[m][2] == c) return m + 1;
        return std::nullopt;
    }
    for (unsigned m = 0; m < 12; ++m) {
        std::string_view full = names[m];
        if (w.size() != full.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < w.size() && same; ++k) same = lower(w[k]) == full[k];
        if (same) return m + 1;
    }
    return std::nullopt;
}

std::optional<std::int64_t> millis(year_month_day ymd, unsigned hour, unsigned minute) {
    if (!ymd.ok() || hour > 23 || minute > 59) return std::nullopt;
    auto t = sys_days(ymd) + hours(hour) + minutes(minute);
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// The calendar year of a time; a listing asks with the same time for every
// line, so the last answer is kept.
int yearOf(std::int64_t ms) {
    thread_local std::int64_t lastMs = INT64_MIN;
    thread_local int lastYear = 0;
    if (ms != lastMs) {
        lastYear = static_cast<int>(year_month_day(floor<days>(sys_time<milliseconds>(milliseconds(ms)))).year());
        lastMs = ms;
    }
    return lastYear;
}

// Before 1970-01-01T00:00:01Z the date is treated as unknown.
std::optional<std::int64_t> knownDate(std::int64_t ms) {
    if (ms < 1000) return std::nullopt;
    return ms;
}

// One parsed line; the name points into the line.
struct Fields {
    std::string_view name;
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
};

// Unix: type, 9 permission letters, links, owner, group, size, date, name.
std::optional<Fields> parseUnix(std::string_view line, std::int64_t nowMs) {
    if (line.size() < 11) return std::nullopt;
    Fields out;
    switch (line[0]) {
        case 'd': out.kind = EntryKind::Dir; break;
        case 'l': out.kind = EntryKind::Link; break;
        case '-': out.kind = EntryKind::File; break;
        default: return std::nullopt;
    }
    for (std::size_t k = 1; k <= 9; ++k) {
        switch (line[k]) {
            case '-': case 'r': case 'w': case 'x': case 's': case 'S': case 't': case 'T': break;
            default: return std::nullopt;
        }
    }
    Cursor c{line, 10};
    if (!c.spaces() || c.digits().empty() || !c.spaces()) return std::nullopt;  // link count
    if (c.word().empty() || !c.spaces() || c.word().empty() || !c.spaces()) return std::nullopt;  // owner, group
    auto size = toU64(c.digits());
    if (!size || !c.spaces()) return std::nullopt;
    out.size = *size;
    auto month = monthNumber(c.word());
    if (!month || !c.spaces()) return std::nullopt;
    auto day = c.digits();
    if (day.empty() || day.size() > 2 || !c.spaces()) return std::nullopt;
    auto first = c.digits();
    std::optional<std::int64_t> ms;
    unsigned d = static_cast<unsigned>(*toU64(day));
    if (c.peek() == ':') {
        // "%b %d %H:%M": no year, so the file changed within the last months.
        ++c.i;
        auto minute = c.digits(3);
        if (first.empty() || first.size() > 2 || minute.empty() || minute.size() > 2) return std::nullopt;
        unsigned h = static_cast<unsigned>(*toU64(first)), m = static_cast<unsigned>(*toU64(minute));
        int thisYear = yearOf(nowMs);
        ms = millis(year(thisYear) / *month / d, h, m);
        if (ms && *ms > nowMs + duration_cast<milliseconds>(days(1)).count()) {
            ms = millis(year(thisYear - 1) / *month / d, h, m);
        }
        if (!ms) return std::nullopt;
    } else {
        if (first.size() != 4) return std::nullopt;
        ms = millis(year(static_cast<int>(*toU64(first))) / *month / d, 0, 0);
        if (!ms) return std::nullopt;
    }
    if (!c.spaces() || c.done()) return std::nullopt;
    out.modified = knownDate(*ms);
    std::string_view name = line.substr(c.i);
    if (out.kind == EntryKind::Link) {
        auto arrow = name.find(" -> ");
        if (arrow != std::string_view::npos) name = name.substr(0, arrow);
    }
    out.name = name;
    return out;
}

// DOS: "MM-DD-YY  HH:MMAM  <DIR>|size  name".
std::optional<Fields> parseDos(std::string_view line) {
    Cursor c{line, 0};
    auto two = [&]() -> std::optional<unsigned> {
        auto d = c.digits(2);
        if (d.size() != 2) return std::nullopt;
        return static_cast<unsigned>((d[0] - '0') * 10 + (d[1] - '0'));
    };
    auto mon = two();
    if (!mon || !c.literal("-")) return std::nullopt;
    auto day = two();
    if (!day || !c.literal("-")) return std::nullopt;
    auto yy = two();
    if (!yy || !c.spaces()) return std::nullopt;
    auto hour = two();
    if (!hour || !c.literal(":")) return std::nullopt;
    auto minute = two();
    if (!minute) return std::nullopt;
    c.spaces();
    bool pm = c.literal("PM");
    if (!pm && !c.literal("AM")) return std::nullopt;
    if (*hour < 1 || *hour > 12) return std::nullopt;  // "%I"
    unsigned h = *hour % 12 + (pm ? 12 : 0);
    int fullYear = static_cast<int>(*yy) + (*yy < 69 ? 2000 : 1900);  // POSIX "%y"
    auto ms = millis(year(fullYear) / *mon / *day, h, *minute);
    if (!ms) return std::nullopt;

    std::size_t gap = c.spaces();
    if (gap == 0) return std::nullopt;
    std::size_t afterGap = c.i;
    Fields out;
    out.modified = knownDate(*ms);
    // "(<DIR>)?([\d,]*)\s+(.+)": take <DIR> and the size column when white
    // space follows them; otherwise both are empty and the name starts right
    // after the first of at least two blanks.
    bool dir = c.literal("<DIR>");
    std::size_t sizeStart = c.i;
    while (!c.done() && (digit(c.peek()) || c.peek() == ',')) ++c.i;
    std::string_view sizeText = line.substr(sizeStart, c.i - sizeStart);
    if (c.spaces() == 0 || c.done()) {
        if (gap < 2) return std::nullopt;
        dir = false;
        sizeText = {};
        c.i = afterGap;
    }
    std::uint64_t size = 0;
    for (char ch : sizeText) {
        if (ch != ',' && !addDigit(size, ch)) return std::nullopt;
    }
    if (c.done()) return std::nullopt;
    out.kind = dir ? EntryKind::Dir : EntryKind::File;
    out.size = size;
    out.name = line.substr(c.i);
    return out;
}

std::optional<Fields> parseFields(std::string_view line, std::int64_t nowMs) {
    if (line.empty()) return std::nullopt;
    if (digit(line[0])) return parseDos(line);
    return parseUnix(line, nowMs);
}

}  // namespace

std::optional<ListLine> parseListLine(std::string_view line, std::int64_t nowMs) {
    auto f = parseFields(line, nowMs);
    if (!f) return std::nullopt;
    return ListLine{std::string(f->name), f->kind, f->size, f->modified};
}

namespace {

// Parsed lines, "." and ".." and unparsable ones left out.
struct ParsedLines {
    std::int64_t nowMs;
    std::vector<Fields> fields;

    void add(std::string_view line) {
        auto f = parseFields(line, nowMs);
        if (f && f->name != "." && f->name != "..") fields.push_back(*f);
    }
};

Listing listingOf(const std::string& dir, const std::vector<Fields>& parsed) {
    Listing listing;
    listing.path = dir;
    listing.parent = remoteParent(dir);
    std::vector<std::uint32_t> order;
    {
        std::vector<OrderKey> keys;
        keys.reserve(parsed.size());
        for (const auto& f : parsed) keys.push_back({f.name, f.kind == EntryKind::Dir});
        order = entryOrder(keys);
    }

    // The entries are made in their final order, so none is moved afterwards.
    listing.entries.resize(parsed.size());
    // Sorting scattered the lines; fetch each line's record and then its
    // name bytes some steps ahead, so the cache misses overlap.
    const std::size_t n = order.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (k + 16 < n) __builtin_prefetch(&parsed[order[k + 16]]);
        if (k + 8 < n) __builtin_prefetch(parsed[order[k + 8]].name.data());
        const Fields& f = parsed[order[k]];
        FileEntry& e = listing.entries[k];
        e.name.assign(f.name);
        e.path = remoteJoin(dir, f.name);
        e.kind = f.kind;
        e.size = f.size;
        e.modified = f.modified;
    }
    return listing;
}

}  // namespace

Listing buildListing(const std::string& dir, std::span<const std::string_view> lines, std::int64_t nowMs) {
    ParsedLines parsed{nowMs, {}};
    parsed.fields.reserve(lines.size());
    for (std::string_view line : lines) parsed.add(line);
    return listingOf(dir, parsed.fields);
}

Listing buildListing(const std::string& dir, const std::vector<std::string>& lines, std::int64_t nowMs) {
    std::vector<std::string_view> views(lines.begin(), lines.end());
    return buildListing(dir, views, nowMs);
}

Listing buildListingFromStream(const std::string& dir, std::string_view data, std::int64_t nowMs) {
    ParsedLines parsed{nowMs, {}};
    parsed.fields.reserve(data.size() / 48);  // a Unix line is rarely shorter
    std::deque<std::string> repaired;  // lines that were not valid UTF-8, fixed; stable addresses
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t nl = data.find('\n', pos);
        if (nl == std::string_view::npos) nl = data.size();
        std::string_view line = data.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (!allAscii(line)) {
            std::string fixed = lossyUtf8(line);
            if (fixed != line) line = repaired.emplace_back(std::move(fixed));
        }
        parsed.add(line);
    }
    return listingOf(dir, parsed.fields);
}

std::int64_t nowMillis() {
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vt::ftp
