#include "remote/ftp/list_parser.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "core/utf8.hpp"
#include "remote/ftp/mlsd_parser.hpp"
#include "remote/ftp/month_names.hpp"
#include "remote/remote_session.hpp"

namespace vt::ftp {
namespace {

using namespace std::chrono;

constexpr std::int64_t kDayMs = 86'400'000;

// Character classes of the listing formats; kSpace is \s.
enum : unsigned char { kSpace = 1, kDigit = 2, kPermission = 4 };
constexpr std::array<unsigned char, 256> kClass = [] {
    std::array<unsigned char, 256> t{};
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[static_cast<unsigned char>(c)] |= kSpace;
    for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] |= kDigit;
    for (char c : {'-', 'r', 'w', 'x', 's', 'S', 't', 'T'}) t[static_cast<unsigned char>(c)] |= kPermission;
    return t;
}();

bool is(char c, unsigned char cls) { return (kClass[static_cast<unsigned char>(c)] & cls) != 0; }

// A small cursor over one line.
struct Cursor {
    const char* p;
    const char* end;

    bool done() const { return p == end; }
    char peek() const { return done() ? '\0' : *p; }
    std::size_t spaces() {
        const char* start = p;
        while (p != end && is(*p, kSpace)) ++p;
        return static_cast<std::size_t>(p - start);
    }
    std::string_view word() {  // [^ ]+ as far as the next white space
        const char* start = p;
        while (p != end && !is(*p, kSpace)) ++p;
        return {start, static_cast<std::size_t>(p - start)};
    }
    std::string_view digits(std::size_t maxLen) {
        const char* start = p;
        while (p != end && is(*p, kDigit) && static_cast<std::size_t>(p - start) < maxLen) ++p;
        return {start, static_cast<std::size_t>(p - start)};
    }
    bool literal(std::string_view lit) {
        if (static_cast<std::size_t>(end - p) < lit.size() || std::memcmp(p, lit.data(), lit.size()) != 0)
            return false;
        p += lit.size();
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

// A run of ASCII digits as a number; nullopt for anything else or overflow.
std::optional<std::uint64_t> toU64(std::string_view d) {
    if (d.empty()) return std::nullopt;
    std::uint64_t v = 0;
    if (d.size() <= 19) {  // below 10^19, so no overflow to check for
        for (char c : d) {
            const auto digit = static_cast<std::uint64_t>(static_cast<unsigned char>(c) - '0');
            if (digit > 9) return std::nullopt;
            v = v * 10 + digit;
        }
        return v;
    }
    for (char c : d) {
        if (!is(c, kDigit) || !addDigit(v, c)) return std::nullopt;
    }
    return v;
}

// One or two digits, as a number.
unsigned small(std::string_view d) {
    return d.size() == 1 ? static_cast<unsigned>(d[0] - '0')
                         : static_cast<unsigned>((d[0] - '0') * 10 + (d[1] - '0'));
}

// "%b": a month name. The English abbreviations come first, in any case;
// then the full names and those of other languages.
std::optional<unsigned> monthNumber(std::string_view w) {
    static constexpr std::string_view names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    if (w.size() < 3 || is(w[0], kDigit)) return std::nullopt;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (w.size() == 3) {  // the usual case: "Jan", "Feb", ...
        constexpr auto pack = [](char a, char b, char c) {
            return static_cast<unsigned>(static_cast<unsigned char>(a)) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(b)) << 8 | static_cast<unsigned char>(c);
        };
        constexpr auto abbreviation = [pack](unsigned m) {
            return pack(names[m][0], names[m][1], names[m][2]);
        };
        switch (pack(lower(w[0]), lower(w[1]), lower(w[2]))) {
            case abbreviation(0):
                return 1;
            case abbreviation(1):
                return 2;
            case abbreviation(2):
                return 3;
            case abbreviation(3):
                return 4;
            case abbreviation(4):
                return 5;
            case abbreviation(5):
                return 6;
            case abbreviation(6):
                return 7;
            case abbreviation(7):
                return 8;
            case abbreviation(8):
                return 9;
            case abbreviation(9):
                return 10;
            case abbreviation(10):
                return 11;
            case abbreviation(11):
                return 12;
            default:
                break;
        }
    }
    return monthFromName(w);
}

std::uint8_t monthLength(int y, unsigned m) {
    static constexpr std::uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    return static_cast<std::uint8_t>(days[m - 1] + (m == 2 && leap));
}

// Milliseconds since 1970 of a time on a proleptic Gregorian date, or nullopt
// for a day the month does not have. Days from the date as in H. Hinnant's
// days_from_civil, done here rather than through <chrono>'s checked types
// because every line of a listing asks.
std::optional<std::int64_t> millis(int y, unsigned m, unsigned d, unsigned hour, unsigned minute) {
    if (m < 1 || m > 12 || d < 1 || d > monthLength(y, m) || hour > 23 || minute > 59) return std::nullopt;
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = std::int64_t{era} * 146097 + doe - 719468;
    return days * kDayMs + std::int64_t{hour} * 3'600'000 + std::int64_t{minute} * 60'000;
}

}  // namespace

ListClock::ListClock(std::int64_t nowMs) : latestMs(nowMs + kDayMs) {
    const int thisYear =
        static_cast<int>(year_month_day(floor<days>(sys_time<milliseconds>(milliseconds(nowMs)))).year());
    for (int back = 0; back < 2; ++back) {
        for (unsigned m = 1; m <= 12; ++m) {
            monthStartMs[back][m - 1] = *millis(thisYear - back, m, 1, 0, 0);
            monthDays[back][m - 1] = monthLength(thisYear - back, m);
        }
    }
}

namespace {

// A date listed without a year: this year's, or last year's when this
// year's lies more than a day ahead.
std::optional<std::int64_t> yearless(const ListClock& clock, unsigned m, unsigned d, unsigned hour,
                                     unsigned minute) {
    auto at = [&](int back) -> std::optional<std::int64_t> {
        if (d < 1 || d > clock.monthDays[back][m - 1] || hour > 23 || minute > 59) return std::nullopt;
        return clock.monthStartMs[back][m - 1] + (d - 1) * kDayMs + std::int64_t{hour} * 3'600'000 +
               std::int64_t{minute} * 60'000;
    };
    auto ms = at(0);
    if (ms && *ms > clock.latestMs) ms = at(1);
    return ms;
}

// One parsed line; the name points into the line. Dates before
// 1970-01-01T00:00:01Z are treated as unknown.
struct Fields {
    std::string_view name;
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;
    std::int64_t modified = 0;

    bool dated() const { return modified >= 1000; }
};

// The white space and the line ends among the 64 bytes at `p`, one bit per
// byte (bit i for p[i]). All 64 bytes must be readable.
struct Bits64 {
    std::uint64_t space;
    std::uint64_t newline;
};

Bits64 scan64(const char* p) {
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), four = _mm_set1_epi8(4),
                  nl = _mm_set1_epi8('\n');
    Bits64 bits{0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i fromTab = _mm_sub_epi8(v, tab);  // \t \n \v \f \r become 0 to 4
        const __m128i hit =
            _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(_mm_min_epu8(fromTab, four), fromTab));
        bits.space |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << (16 * k);
        const auto lineEnds = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)));
        bits.newline |= std::uint64_t{lineEnds} << (16 * k);
    }
    return bits;
#else
    Bits64 bits{0, 0};
    for (int i = 0; i < 64; ++i) {
        bits.space |= std::uint64_t{is(p[i], kSpace)} << i;
        bits.newline |= std::uint64_t{p[i] == '\n'} << i;
    }
    return bits;
#endif
}

// The first words of a Unix line, cut at white space: enough for every
// layout, and how far the split got.
// Left uninitialised on purpose: zeroing it costs more than a line's split.
struct Words {
    static constexpr int kMost = 9;  // mode, links, owner, group, "major," minor, month, day, time
    const char* start[kMost];
    std::size_t size[kMost];
    int count;        // words found whole
    bool exhaustive;  // the line has no words beyond these

    std::string_view field(int i) const { return {start[i], size[i]}; }
};

// The first `most` words, byte by byte. Eight are enough unless the line
// shows a device's numbers.
void splitSlowly(std::string_view line, Words& w, int most = 8) {
    Cursor c{line.data(), line.data() + line.size()};
    c.spaces();
    w.count = 0;
    while (w.count < most && !c.done()) {
        const std::string_view f = c.word();
        w.start[w.count] = f.data();
        w.size[w.count] = f.size();
        ++w.count;
        c.spaces();
    }
    w.exhaustive = c.done();
}

// `readable` bytes from the line's start may be read (at least its length).
// The usual line has its date end within 64 bytes; its words are then found
// from one mask of its white space, the others byte by byte.
void splitWords(std::string_view line, std::size_t readable, const std::uint64_t* knownSpace, Words& w) {
    if (readable >= 64) {
        const char* p = line.data();
        std::uint64_t space = knownSpace ? *knownSpace : scan64(p).space;
        if (line.size() < 64) space |= ~std::uint64_t{0} << line.size();
        const std::uint64_t word = ~space;
        std::uint64_t starts = word & ~(word << 1);
        std::uint64_t ends = space & (word << 1);
        // Starts and ends alternate; a word whose end is not within the mask
        // runs on past it and is not taken.
        int n = 0;
        while (n < Words::kMost && starts && ends) {
            const int from = std::countr_zero(starts), to = std::countr_zero(ends);
            w.start[n] = p + from;
            w.size[n] = static_cast<std::size_t>(to - from);
            starts &= starts - 1;
            ends &= ends - 1;
            ++n;
        }
        w.count = n;
        w.exhaustive = !starts && line.size() < 64;
        if (n >= 8 || w.exhaustive) return;
    }
    splitSlowly(line, w);
}

// The first "\n" in [p, end), or nullptr. Lines are a few dozen bytes, so
// a library call per line would cost more than the search itself.
const char* findNewline(const char* p, const char* end) {
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i nl = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const int hit = _mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))
            return p + std::countr_zero(static_cast<unsigned>(hit));
    }
#endif
    return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
}

bool allDigits(std::string_view s) {
    for (char c : s)
        if (!is(c, kDigit)) return false;
    return true;
}

// The date and name of a Unix line whose month is word k: size, month, day,
// time or year, then the name, which is everything after the one blank that
// follows the time or year (leading and trailing blanks belong to it).
bool unixFieldsAt(std::string_view line, const Words& w, int k, bool device, const ListClock& clock,
                  Fields& out) {
    if (w.count < k + 3) return false;
    const std::string_view sizeText = w.field(k - 1), dayText = w.field(k + 1), timeOrYear = w.field(k + 2);
    auto month = monthNumber(w.field(k));
    if (!month || dayText.empty() || dayText.size() > 2 || !allDigits(dayText)) return false;
    if (k == 6) {
        out.size = 0;  // "major, minor"
    } else if (auto size = toU64(sizeText)) {
        out.size = *size;
    } else if (device) {
        out.size = 0;  // "major,minor"
    } else {
        return false;
    }
    const unsigned d = small(dayText);
    std::optional<std::int64_t> ms;
    std::size_t colon = 0;  // "H:MM" or "HH:MM" put it at 1 or 2; a library search costs more
    while (colon < timeOrYear.size() && timeOrYear[colon] != ':') ++colon;
    if (colon < timeOrYear.size()) {
        // "%b %d %H:%M": no year, so the file changed within the last months.
        auto hour = timeOrYear.substr(0, colon), minute = timeOrYear.substr(colon + 1);
        if (hour.empty() || hour.size() > 2 || minute.empty() || minute.size() > 2 || !allDigits(hour) ||
            !allDigits(minute))
            return false;
        ms = yearless(clock, *month, d, small(hour), small(minute));
    } else {
        if (timeOrYear.size() != 4 || !allDigits(timeOrYear)) return false;
        ms = millis(static_cast<int>(small(timeOrYear.substr(0, 2)) * 100 + small(timeOrYear.substr(2))),
                    *month, d, 0, 0);
    }
    if (!ms) return false;
    const char* nameAt = timeOrYear.data() + timeOrYear.size() + 1;
    const char* end = line.data() + line.size();
    if (nameAt >= end) return false;
    out.modified = *ms;
    out.name = std::string_view(nameAt, static_cast<std::size_t>(end - nameAt));
    return true;
}

// Unix: type, 9 permission letters and an optional ACL, extended-attribute
// or SELinux mark ("+", "@", "."), links, owner, group, size, date, name.
// Some servers leave out the links or the group (or both); devices show
// "major, minor" where the size goes.
bool parseUnix(std::string_view line, std::size_t readable, const std::uint64_t* knownSpace,
               const ListClock& clock, Fields& out) {
    if (line.size() < 11) return false;
    bool device = false;
    switch (line[0]) {
        case 'd':
            out.kind = EntryKind::Dir;
            break;
        case 'l':
            out.kind = EntryKind::Link;
            break;
        case '-':
            out.kind = EntryKind::File;
            break;
        case 'c':
        case 'b':
            device = true;
            [[fallthrough]];
        case 'p':
        case 's':
            out.kind = EntryKind::File;
            break;  // devices, pipes and sockets
        default:
            return false;
    }
    unsigned permission = kPermission;  // one test for all nine letters
    for (std::size_t k = 1; k <= 9; ++k) permission &= kClass[static_cast<unsigned char>(line[k])];
    if (!permission) return false;
    Words w;
    splitWords(line, readable, knownSpace, w);
    const std::string_view mode = w.field(0);
    if (mode.size() != 10 && !(mode.size() == 11 && (mode[10] == '+' || mode[10] == '@' || mode[10] == '.')))
        return false;
    // The month is the fifth word after the mode in full lines, one or two
    // earlier without links or group; a device's "major, minor" puts it one
    // later. Nothing but a month name can stand there in another layout.
    bool found = unixFieldsAt(line, w, 5, device, clock, out) ||
                 unixFieldsAt(line, w, 4, device, clock, out) || unixFieldsAt(line, w, 3, device, clock, out);
    if (!found && device) {
        if (w.count < Words::kMost && !w.exhaustive) splitSlowly(line, w, Words::kMost);
        found = w.count >= 9 && w.size[4] > 0 && w.start[4][w.size[4] - 1] == ',' &&
                unixFieldsAt(line, w, 6, device, clock, out);
    }
    if (!found) return false;
    if (out.kind == EntryKind::Link) {
        auto arrow = out.name.find(" -> ");
        if (arrow != std::string_view::npos) out.name = out.name.substr(0, arrow);
    }
    return true;
}

// DOS, as IIS and some Windows servers send it:
// "MM-DD-YY  HH:MMAM  <DIR>|size  name", the year also with four digits and
// the time also in 24 hours without AM or PM.
bool parseDos(std::string_view line, Fields& out) {
    Cursor c{line.data(), line.data() + line.size()};
    auto two = [&]() -> std::optional<unsigned> {
        auto d = c.digits(2);
        if (d.size() != 2) return std::nullopt;
        return small(d);
    };
    auto mon = two();
    if (!mon || !c.literal("-")) return false;
    auto day = two();
    if (!day || !c.literal("-")) return false;
    const auto yearText = c.digits(4);
    if ((yearText.size() != 2 && yearText.size() != 4) || !c.spaces()) return false;
    int fullYear = static_cast<int>(small(yearText.substr(0, 2)));
    if (yearText.size() == 4)
        fullYear = fullYear * 100 + static_cast<int>(small(yearText.substr(2)));
    else
        fullYear += fullYear < 69 ? 2000 : 1900;  // POSIX "%y"
    auto hour = two();
    if (!hour || !c.literal(":")) return false;
    auto minute = two();
    if (!minute) return false;
    std::size_t gap = c.spaces();
    unsigned h = *hour;
    const bool pm = c.literal("PM");
    if (pm || c.literal("AM")) {
        if (*hour < 1 || *hour > 12) return false;  // "%I"
        h = *hour % 12 + (pm ? 12 : 0);
        gap = c.spaces();
    }
    auto ms = millis(fullYear, *mon, *day, h, *minute);
    if (!ms || gap == 0) return false;
    const char* afterGap = c.p;
    out.modified = *ms;
    // "(<DIR>)?([\d,]*)\s+(.+)": take <DIR> and the size column when white
    // space follows them; otherwise both are empty and the name starts after a
    // gap of at least two blanks. IIS pads "<DIR>" with ten
    // blanks and puts one after a size, so further blanks are the name's.
    bool dir = c.literal("<DIR>");
    const char* sizeStart = c.p;
    while (!c.done() && (is(*c.p, kDigit) || *c.p == ',')) ++c.p;
    std::string_view sizeText(sizeStart, static_cast<std::size_t>(c.p - sizeStart));
    const std::size_t blanks = dir ? 10 : 1;
    std::size_t skipped = 0;
    while (skipped < blanks && !c.done() && is(*c.p, kSpace)) ++c.p, ++skipped;
    if (skipped == 0 || c.done()) {
        if (gap < 2) return false;
        dir = false;
        sizeText = {};
        c.p = afterGap;
    }
    std::uint64_t size = 0;
    for (char ch : sizeText) {
        if (ch != ',' && !addDigit(size, ch)) return false;
    }
    if (c.done()) return false;
    out.kind = dir ? EntryKind::Dir : EntryKind::File;
    out.size = size;
    out.name = std::string_view(c.p, static_cast<std::size_t>(c.end - c.p));
    return true;
}

// `knownSpace`, when given, is the white space among the 64 bytes at the
// line's start, found while looking for its end.
bool parseFields(std::string_view line, std::size_t readable, const std::uint64_t* knownSpace,
                 const ListClock& clock, Fields& out) {
    if (line.empty()) return false;
    if (is(line[0], kDigit)) return parseDos(line, out);
    return parseUnix(line, readable, knownSpace, clock, out);
}

}  // namespace

std::optional<ListLine> parseListLine(std::string_view line, std::int64_t nowMs) {
    Fields f;
    // Callers ask line by line with the same time; keep its figures.
    thread_local ListClock clock(nowMs);
    if (clock.latestMs != nowMs + kDayMs) clock = ListClock(nowMs);
    if (!parseFields(line, line.size(), nullptr, clock, f)) return std::nullopt;
    return ListLine{std::string(f.name), f.kind, f.size,
                    f.dated() ? std::optional(f.modified) : std::nullopt};
}

// A large folder's listing works in some 10 MB (the names, a record and a
// sort key per line, the sort's second area). Kept here between listings, a
// refresh of the same folder neither asks the system for that memory again
// nor copies it as it grows. One set is kept, for whichever listing comes
// next; listings running at the same time beside it make their own, and the
// set is not kept past 32 MiB (some 300,000 entries): it saves about 40% of
// the time of a 100,000-line listing, but a bigger set would keep the host
// well above its idle size.
struct ListingStream::Kept {
    std::mutex lock;
    bool full = false;
    std::string names;
    std::vector<Parsed> parsed;
    EntryOrder order;
};

ListingStream::Kept& ListingStream::kept() {
    static Kept* const k = new Kept;  // never destroyed: a listing may end while the process exits
    return *k;
}

ListingStream::ListingStream(std::int64_t nowMs, ListFormat format) : clock_(nowMs), format_(format) {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    if (!k.full) return;
    names_.swap(k.names);
    parsed_.swap(k.parsed);
    std::swap(order_, k.order);
    k.full = false;
}

ListingStream::~ListingStream() {
    constexpr std::size_t kKeepAtMost = std::size_t{32} << 20;
    if (names_.capacity() + parsed_.capacity() * sizeof(Parsed) + order_.memoryHeld() > kKeepAtMost) return;
    names_.clear();
    parsed_.clear();
    order_.clear();
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    if (k.full) return;
    names_.swap(k.names);
    parsed_.swap(k.parsed);
    std::swap(order_, k.order);
    k.full = true;
}

void ListingStream::addLine(std::string_view text) { addLine(text, text.size()); }

void ListingStream::addLine(std::string_view text, std::size_t readable, const std::uint64_t* knownSpace) {
    Fields f;
    if (format_ == ListFormat::Mlsd) {
        MlsdEntry e;
        if (!parseMlsdLine(text, e)) return;
        f = {e.name, e.kind, e.size.value_or(0), e.modified};
    } else if (!parseFields(text, readable, knownSpace, clock_, f)) {
        return;
    }
    if (f.name == "." || f.name == "..") return;
    if (f.name.size() > kLongestName ||
        names_.size() + 3 * f.name.size() >= kMostNameBytes)  // repair can triple it
        return;
    // Everything but the name is ASCII by the grammar, so only the name is
    // decoded; a bad sequence cannot reach across the blank before it.
    const std::size_t at = names_.size();
    const bool ascii = allAscii(f.name);
    // The name's bytes as the server sent them, so it can be named back.
    names_.append(f.name);
    const std::size_t length = names_.size() - at;
    if (length > kLongestName) {  // repaired past the limit
        names_.resize(at);
        return;
    }
    parsed_.push_back({at, length, static_cast<std::uint64_t>(f.kind), f.size, f.dated() ? f.modified : 0});
    const std::string_view name(names_.data() + at, length);
    if (ascii)
        order_.addAscii(name, f.kind == EntryKind::Dir);
    else
        order_.add(name, f.kind == EntryKind::Dir);
}

void ListingStream::endLine(std::string_view text, std::size_t readable, const std::uint64_t* knownSpace) {
    if (text.back() == '\r') text.remove_suffix(1);
    addLine(text, readable, knownSpace);
}

void ListingStream::feed(std::string_view bytes) {
    if (!partial_.empty()) {
        auto nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            partial_.append(bytes);
            return;
        }
        partial_.append(bytes.substr(0, nl));
        endLine(partial_, partial_.size());
        partial_.clear();
        bytes.remove_prefix(nl + 1);
    }
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p != end) {
        // Most lines end within 64 bytes: one look finds the end and the
        // white space the parse needs.
        const char* from = p;
        if (end - p >= 64) {
            const Bits64 bits = scan64(p);
            if (bits.newline) {
                const char* e = p + std::countr_zero(bits.newline);
                if (e != p)
                    endLine(std::string_view(p, static_cast<std::size_t>(e - p)),
                            static_cast<std::size_t>(end - p), &bits.space);
                p = e + 1;
                continue;
            }
            from = p + 64;
        }
        const char* e = findNewline(from, end);
        if (!e) {
            partial_.assign(p, end);
            return;
        }
        if (e != p)
            endLine(std::string_view(p, static_cast<std::size_t>(e - p)), static_cast<std::size_t>(end - p));
        p = e + 1;
    }
}

Listing ListingStream::finish(const std::string& dir) {
    if (!partial_.empty()) {
        endLine(partial_, partial_.size());
        partial_.clear();
    }
    Listing listing;
    listing.path = dir;
    listing.parent = remoteParent(dir);
    const std::size_t n = parsed_.size();
    // Room for every entry at once, before the sort: should the sort need
    // more memory than the last listing left it, that comes after this, the
    // largest block.
    listing.entries.reserve(n);
    const std::vector<std::uint32_t>& order = order_.finish();

    // The entries are made in their final order, so none is moved afterwards.
    // Sorting scattered the lines; fetch each line's record and then its
    // name bytes some steps ahead, so the cache misses overlap.
    const std::string prefix = remoteJoin(dir, "");
    for (std::size_t k = 0; k < n; ++k) {
        if (k + 16 < n) {  // a record may straddle two cache lines
            const Parsed* ahead = &parsed_[order[k + 16]];
            __builtin_prefetch(ahead);
            __builtin_prefetch(reinterpret_cast<const char*>(ahead + 1) - 1);
        }
        if (k + 8 < n) __builtin_prefetch(names_.data() + parsed_[order[k + 8]].nameAt);
        const Parsed& f = parsed_[order[k]];
        const std::string_view name(names_.data() + f.nameAt, f.nameLength);
        std::string path;
        path.reserve(prefix.size() + name.size());
        path.append(prefix).append(name);
        listing.entries.emplace_back(std::string(name), std::move(path), static_cast<EntryKind>(f.kind),
                                     f.size, f.modified ? std::optional(f.modified) : std::nullopt);
    }
    return listing;
}

Listing buildListing(const std::string& dir, std::span<const std::string_view> lines, std::int64_t nowMs) {
    ListingStream stream(nowMs);
    for (std::string_view l : lines) stream.addLine(l);
    return stream.finish(dir);
}

Listing buildListing(const std::string& dir, const std::vector<std::string>& lines, std::int64_t nowMs) {
    std::vector<std::string_view> views(lines.begin(), lines.end());
    return buildListing(dir, views, nowMs);
}

Listing buildListingFromStream(const std::string& dir, std::string_view data, std::int64_t nowMs,
                               ListFormat format) {
    ListingStream stream(nowMs, format);
    stream.feed(data);
    return stream.finish(dir);
}

std::int64_t nowMillis() {
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vt::ftp
