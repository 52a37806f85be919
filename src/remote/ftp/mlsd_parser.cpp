/*
 * Turns MLSD lines, MLST replies and MDTM replies into names, kinds, sizes and UTC times.
 * parseMlsdLine splits one line into its facts and its name; the two MLST readers reach it through
 * mlstFile, which picks the entry line out of a whole reply. Modify facts and MDTM replies share
 * timeValue, and number reads the digits of sizes and dates alike. Names are views into the
 * caller's text, and nothing is kept between calls.
 */
#include "remote/ftp/mlsd_parser.hpp"

#include <chrono>

namespace vt::ftp {
namespace {

// `lower` has to be in lower case already, as only `a` is folded. Bytes outside A to Z are
// compared as they are, whatever the locale.
bool sameLetters(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool startsWithLetters(std::string_view a, std::string_view lower) {
    return a.size() >= lower.size() && sameLetters(a.substr(0, lower.size()), lower);
}

std::optional<std::uint64_t> number(std::string_view digits) {
    // UINT64_MAX has 20 digits, so a longer run is refused, even one padded with zeros.
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Checked before the multiplication so that v * 10 + d cannot wrap: after
        // 1844674407370955161 a digit 5 still fits and a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// "YYYYMMDDHHMMSS" with an optional fraction of a second, always UTC.
std::optional<std::int64_t> timeValue(std::string_view v) {
    using namespace std::chrono;
    if (v.size() < 14) return std::nullopt;
    auto part = [&](std::size_t at, std::size_t n) { return number(v.substr(at, n)); };
    auto y = part(0, 4), mo = part(4, 2), d = part(6, 2), h = part(8, 2), mi = part(10, 2), s = part(12, 2);
    // Second 60, a leap second, passes and counts as the first second of the next minute. Months
    // and days are left to date.ok(), which knows the length of each month.
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    const year_month_day date{year(static_cast<int>(*y)), month(static_cast<unsigned>(*mo)),
                              day(static_cast<unsigned>(*d))};
    if (!date.ok()) return std::nullopt;
    std::int64_t ms = duration_cast<milliseconds>(sys_days(date).time_since_epoch()).count() +
                      static_cast<std::int64_t>((*h * 60 + *mi) * 60 + *s) * 1000;
    std::string_view rest = v.substr(14);
    if (!rest.empty()) {
        if (rest[0] != '.' || rest.size() < 2 || !number(rest.substr(1))) return std::nullopt;
        std::int64_t fraction = 0;
        // Exactly three digits are used, missing ones as 0 and further ones cut off: ".5" gives
        // 500 ms, ".1239" gives 123.
        for (std::size_t i = 1; i <= 3; ++i) fraction = fraction * 10 + (i < rest.size() ? rest[i] - '0' : 0);
        ms += fraction;
    }
    return ms;
}

}  // namespace

bool parseMlsdLine(std::string_view line, MlsdEntry& out) {
    // Every fact ends in ";", so the first "; " ends them even where a
    // server lets a blank into a value; a line that starts with the blank
    // has no facts.
    const auto end = line.starts_with(' ') ? 0 : line.find("; ");
    if (end == std::string_view::npos) return false;
    // In "type=file;size=5; a.txt" `end` is 16 and the name starts at 18; without facts it starts
    // right after the blank.
    const auto nameAt = end == 0 ? 1 : end + 2;
    if (nameAt >= line.size()) return false;
    // Drops what an earlier line left in `out`. The loop below can still return false, so after a
    // failure `out` may be partly filled.
    out = MlsdEntry{};
    out.name = line.substr(nameAt);
    std::optional<std::uint64_t> sizd;
    std::string_view facts = line.substr(0, end);
    while (!facts.empty()) {
        const auto end = facts.find(';');
        const std::string_view fact = facts.substr(0, end);
        facts = end == std::string_view::npos ? std::string_view() : facts.substr(end + 1);
        if (fact.empty()) continue;
        const auto eq = fact.find('=');
        if (eq == std::string_view::npos || eq == 0) return false;
        const std::string_view key = fact.substr(0, eq), value = fact.substr(eq + 1);
        if (sameLetters(key, "type")) {
            if (sameLetters(value, "cdir") || sameLetters(value, "pdir")) return false;
            if (sameLetters(value, "dir"))
                out.kind = EntryKind::Dir;
            else if (startsWithLetters(value, "os.unix=slink") || startsWithLetters(value, "os.unix=symlink"))
                out.kind = EntryKind::Link;
            else
                out.kind = EntryKind::File;
        } else if (sameLetters(key, "size")) {
            out.size = number(value);
        } else if (sameLetters(key, "sizd")) {
            // Held back until all facts are read, because "sizd" may come before "type" or "size".
            sizd = number(value);
        } else if (sameLetters(key, "modify")) {
            const auto ms = timeValue(value);
            // 0 means unknown in MlsdEntry, so times in the first second of 1970 or earlier become
            // 0 too.
            out.modified = ms && *ms >= 1000 ? *ms : 0;
        }
    }
    if (!out.size && out.kind == EntryKind::Dir) out.size = sizd;
    return true;
}

namespace {

// The entry line of an MLST reply, when it is a file's.
std::optional<MlsdEntry> mlstFile(std::string_view reply) {
    while (!reply.empty()) {
        const auto nl = reply.find('\n');
        std::string_view line = reply.substr(0, nl);
        reply = nl == std::string_view::npos ? std::string_view() : reply.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The reply's first and last lines start with the code, the entry with a blank. The first
        // such line decides: if it is a folder, a link or unreadable, no later line is tried.
        if (line.empty() || line[0] != ' ') continue;
        MlsdEntry e;
        // Only one blank is removed: a second one tells parseMlsdLine that the entry has no facts.
        if (!parseMlsdLine(line.substr(1), e) || e.kind != EntryKind::File) return std::nullopt;
        return e;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parseMlstSize(std::string_view reply) {
    const auto e = mlstFile(reply);
    return e ? e->size : std::nullopt;
}

std::optional<std::int64_t> parseMlstModified(std::string_view reply) {
    const auto e = mlstFile(reply);
    if (!e || e->modified == 0) return std::nullopt;
    return e->modified;
}

std::optional<std::int64_t> parseMdtmReply(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    // "213 " and the time; the code is the only other word.
    if (text.size() < 5 || text.substr(0, 4) != "213 ") return std::nullopt;
    text.remove_prefix(4);
    // timeValue must use up the whole rest, so a reply with words after the time is refused.
    const auto ms = timeValue(text);
    if (!ms || *ms < 1000) return std::nullopt;
    return ms;
}

}  // namespace vt::ftp
