/*
 * Reads replies off the control connection and extracts the values the client needs from them.
 * readReply collects one whole reply from a line source, checks its code and keeps the bytes in
 * Reply::raw; the parsers then work on that reply or its text and hold no state. Apart from
 * parseFeatures they do not look at the code, so the caller has to pick the parser that fits the
 * reply. Malformed input ends in an error or nullopt, not in a guessed value.
 */
#include "remote/ftp/reply.hpp"

#include <cctype>
#include <charconv>

#include "core/utf8.hpp"
#include "remote/ftp/connection.hpp"

namespace vt::ftp {

std::string Reply::text() const { return lossyUtf8(raw); }

namespace {

// The casts matter: std::isdigit is undefined for a negative char, which bytes from 0x80 up are
// where char is signed.
bool digits3(std::string_view line) {
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
}

std::string_view withoutCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

Result<Reply> readReply(const LineSource& next) {
    Reply reply;
    auto first = next();
    if (!first) return fail(std::move(first.error()));
    if (!*first)
        return fail(Error{ErrorCode::LinkLost, connectionError("connection closed before the response")});
    // A view into `first`, which therefore has to stay unchanged while `head` is in use. The "\r"
    // is left out for the checks only; `raw` keeps it.
    std::string_view head = withoutCr(**first);
    // A bare "220" passes as well as "220 text" and "220-text", but "2200" does not.
    if (!digits3(head) || (head.size() > 3 && head[3] != ' ' && head[3] != '-')) return fail(kInvalidSyntax);
    reply.code = (head[0] - '0') * 100 + (head[1] - '0') * 10 + (head[2] - '0');
    reply.raw = **first + "\n";
    if (head.size() <= 3 || head[3] != '-') return reply;

    // Multi-line: RFC 959 ends it at the first line that begins with the same
    // code followed by a blank; lines in between may start with anything.
    const std::string code(head.substr(0, 3));
    while (true) {
        auto line = next();
        if (!line) return fail(std::move(line.error()));
        if (!*line)
            return fail(
                Error{ErrorCode::LinkLost, connectionError("connection closed during multiline response")});
        reply.raw += **line + "\n";
        // Checked after each added line and before the end test, so a closing line that takes the
        // reply past the limit fails it too.
        if (reply.raw.size() > kMaxReplyBytes) return fail(kInvalidSyntax);
        std::string_view l = withoutCr(**line);
        // "230-" with the same code does not end the reply, while a bare "230" does.
        if (l.size() >= 3 && l.substr(0, 3) == code && (l.size() == 3 || l[3] == ' ')) return reply;
    }
}

std::string invalidResponse(const Reply& r) {
    // Built digit by digit so that the code keeps three places: 7 gives "007". This holds for
    // codes from 0 to 999, the range readReply produces.
    char code[4] = {static_cast<char>('0' + r.code / 100), static_cast<char>('0' + r.code / 10 % 10),
                    static_cast<char>('0' + r.code % 10), 0};
    return "Invalid response: [" + std::string(code) + "] " + r.text();
}

Result<std::string> parsePwdReply(const Reply& r) {
    const std::string& text = r.raw;  // bytes as sent: a folder name need not be UTF-8
    auto open = text.find('"');
    if (open == std::string::npos) return fail(kInvalidSyntax);
    std::string dir;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            dir.push_back(text[i]);
            continue;
        }
        // A doubled quote is one quote of the name, a single one ends it: "/a""b" gives /a"b. The
        // second quote is skipped so that it is not taken for the closing one.
        if (i + 1 < text.size() && text[i + 1] == '"') {
            dir.push_back('"');
            ++i;
            continue;
        }
        return dir;
    }
    // The closing quote never came, so the name may be cut short and is not returned.
    return fail(kInvalidSyntax);
}

namespace {

// Reads a decimal number of at most `maxDigits` digits at s[i], advancing i.
std::optional<unsigned long> number(const std::string& s, std::size_t& i, int maxDigits) {
    std::size_t start = i;
    unsigned long v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        // The limit keeps `v` from overflowing, five digits being 99999 at most. On this failure
        // `i` has already moved past the digits read.
        if (static_cast<int>(i - start) >= maxDigits) return std::nullopt;
        v = v * 10 + static_cast<unsigned long>(s[i] - '0');
        ++i;
    }
    if (i == start) return std::nullopt;
    return v;
}

}  // namespace

Result<std::uint16_t> parsePasvReply(const std::string& text) {
    // The six numbers follow the code; most servers wrap them in parentheses,
    // some don't, so take the first run of six comma-separated numbers.
    for (std::size_t at = std::min<std::size_t>(3, text.size()); at < text.size(); ++at) {
        // The search starts behind the three digits of the code, so "227" cannot become the first
        // number.
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) continue;
        std::size_t i = at;
        unsigned long part[6];
        int n = 0;
        while (n < 6) {
            // Five digits are allowed although 255 is the most a part may be, so that a number
            // like 300 is read and reported below and not passed over.
            auto v = number(text, i, 5);
            if (!v) break;
            part[n++] = *v;
            if (n == 6 || i >= text.size() || text[i] != ',') break;
            ++i;
        }
        // Moves to the last digit of this number, so the next try starts at the next number and
        // not inside this one, where "123" would be read again as "23".
        if (n != 6) {
            while (at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1]))) ++at;
            continue;
        }
        for (unsigned long v : part) {
            if (v > 255) return fail("Invalid address: number " + std::to_string(v) + " is out of range");
        }
        // The port comes high byte first: "195,80" is 195 * 256 + 80 = 50000.
        unsigned long port = part[4] * 256 + part[5];
        if (port == 0) return fail("Invalid address: port 0");
        return static_cast<std::uint16_t>(port);
    }
    return fail("Invalid address: no address in the 227 reply");
}

Result<std::uint16_t> parseEpsvReply(const std::string& text) {
    // RFC 2428: "(<d><d><d><port><d>)" where <d> is a delimiter, usually "|".
    auto open = text.find('(');
    if (open == std::string::npos || open + 4 >= text.size())
        return fail("Invalid address: no port in the 229 reply");
    char d = text[open + 1];
    // Whatever follows the parenthesis is the delimiter, and it has to stand there three times: in
    // "(|||50000|)" the port starts four places after the "(".
    if (text[open + 2] != d || text[open + 3] != d) return fail("Invalid address: malformed 229 reply");
    std::size_t i = open + 4;
    auto port = number(text, i, 5);
    if (!port || i >= text.size() || text[i] != d) return fail("Invalid address: malformed 229 reply");
    // Five digits reach up to 99999, so the range has to be checked before the cast, which would
    // cut the value to 16 bits.
    if (*port == 0 || *port > 65535)
        return fail("Invalid address: port " + std::to_string(*port) + " is out of range");
    return static_cast<std::uint16_t>(*port);
}

std::optional<std::uint64_t> parseSizeReply(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    // The digits need a blank before them. So "213" alone gives no size, as its digits are the
    // code, and neither does "213 -5"; "213 1024" gives 1024.
    if (start == end || start == 0 || !std::isspace(static_cast<unsigned char>(text[start - 1])))
        return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data() + start, text.data() + end, v);
    // from_chars reports a number beyond 64 bits as an error, so a huge size becomes nullopt and
    // does not wrap.
    if (ec != std::errc() || p != text.data() + end) return std::nullopt;
    return v;
}

Features parseFeatures(const Reply& r) {
    Features f;
    if (r.code != 211) return f;
    std::string_view rest = r.raw;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = withoutCr(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Features stand on lines that start with a blank; the opening and closing lines start
        // with the code and are passed over.
        if (line.empty() || line[0] != ' ') continue;
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        // Only the first word counts, so the fact list after "MLST" does not matter; it is put in
        // upper case because servers may write it either way.
        std::string name(line.substr(0, line.find(' ')));
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name == "MLST") f.mlst = true;
        if (name == "UTF8") f.utf8 = true;
    }
    return f;
}

std::optional<std::uint64_t> parseTransferSize(std::string_view text) {
    // The last "(" of the reply, then digits, blanks and "bytes)" in any case.
    const auto open = text.rfind('(');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(open + 1);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc() || p == rest.data() || !std::isdigit(static_cast<unsigned char>(rest[0])))
        return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(p - rest.data()));
    const auto word = rest.find_first_not_of(' ');
    // At least one blank must part the number from the word: "(5 bytes)" is read, "(5bytes)" is
    // not.
    if (word == 0 || word == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(word);
    constexpr std::string_view kBytes = "bytes)";
    if (rest.size() < kBytes.size()) return std::nullopt;
    for (std::size_t i = 0; i < kBytes.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(rest[i])) != kBytes[i]) return std::nullopt;
    }
    // Only the reply's end may follow: a file name may hold "(5 bytes)" too.
    if (rest.substr(kBytes.size()).find_first_not_of(". \r\n") != std::string_view::npos) return std::nullopt;
    return v;
}

bool hasLineBreak(std::string_view s) {
    // The length is given because a string_view made from the literal alone would stop at its NUL
    // and leave that byte out of the search.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace vt::ftp
