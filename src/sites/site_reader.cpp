#include "sites/site_reader.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>

#include "core/json_reasons.hpp"

namespace vt {

std::string SiteReadError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// A number as the reader saw it, before the target type judges it.
struct Unsigned {
    std::uint64_t v;
};
struct Signed {
    std::int64_t v;
};
struct Float {
    double v;
};
using Number = std::variant<Unsigned, Signed, Float>;

// Thrown inside the reader only; readSiteList turns it into a value.
struct Fault {
    SiteReadError error;
};

// A fault found by the record logic rather than the syntax (missing or
// duplicate field); it gets its position where the object's end is handled.
struct RecordFault {
    std::string message;
};

// The value a number stands for, so the reasons read like every other
// argument error of the host.
Json asJson(const Number& n) {
    if (auto* u = std::get_if<Unsigned>(&n)) return u->v;
    if (auto* i = std::get_if<Signed>(&n)) return i->v;
    return std::get<Float>(n).v;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

enum Field {
    kId,
    kName,
    kHost,
    kPort,
    kUser,
    kProtocol,
    kKeyPath,
    kAcceptInvalidCerts,
    kPassive,
    kRemoteDir,
    kLocalDir,
    kSavePassword,
    kFieldCount
};
constexpr std::array<std::string_view, kFieldCount> kFieldNames{
    "id",      "name",      "host",     "port",        "user", "protocol", "keyPath", "acceptInvalidCerts",
    "passive", "remoteDir", "localDir", "savePassword"};

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    std::vector<Site> siteList() {
        auto c = skipWs();
        if (!c) throw peekFault("EOF while parsing a value");
        if (*c != '[') throw invalidType("a sequence");
        ++i_;
        std::vector<Site> sites;
        for (bool first = true; nextMember(first, ']'); first = false) sites.push_back(site());
        ++i_;  // the ']' seen above
        if (skipWs()) throw peekFault("trailing characters");
        return sites;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;

    // --- positions ---------------------------------------------------------
    SiteReadError at(std::size_t index, std::string message) const {
        SiteReadError e{std::move(message), 1, 0};
        for (std::size_t k = 0; k < index; ++k) {
            if (s_[k] == '\n') {
                ++e.line;
                e.column = 0;
            } else {
                ++e.column;
            }
        }
        return e;
    }
    // At the last byte consumed.
    Fault fault(std::string message) const { return Fault{at(i_, std::move(message))}; }
    // At the next byte, not yet consumed.
    Fault peekFault(std::string message) const {
        return Fault{at(std::min(s_.size(), i_ + 1), std::move(message))};
    }

    std::optional<char> peek() const {
        if (i_ < s_.size()) return s_[i_];
        return std::nullopt;
    }
    std::optional<char> skipWs() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++i_;
        }
        return std::nullopt;
    }
    std::optional<char> next() {
        if (i_ < s_.size()) return s_[i_++];
        return std::nullopt;
    }

    // Moves to the next member of a list or object: false at its closing
    // bracket (left unread), true with the member's first byte next.
    bool nextMember(bool first, char close) {
        const bool list = close == ']';
        auto c = skipWs();
        if (c == close) return false;
        if (c == ',' && !first) {
            ++i_;
            c = skipWs();
        } else if (c && !first) {
            throw peekFault(list ? "expected `,` or `]`" : "expected `,` or `}`");
        } else if (!c) {
            throw peekFault(list ? "EOF while parsing a list" : "EOF while parsing an object");
        }
        if (c == close) throw peekFault("trailing comma");
        if (!c) throw peekFault("EOF while parsing a value");
        return true;
    }

    // --- records -----------------------------------------------------------
    Site site() {
        auto c = skipWs();
        if (!c) throw peekFault("EOF while parsing a value");
        if (*c != '{') throw invalidType("struct Site");
        ++i_;
        Site out;
        std::array<bool, kFieldCount> seen{};
        std::optional<RecordFault> recordFault;
        try {
            fields(out, seen);
            for (int f : {kId, kName, kHost, kPort})
                if (!seen[f]) throw RecordFault{reason::missingField(kFieldNames[f])};
        } catch (RecordFault& rf) {
            recordFault = std::move(rf);
        }
        // The object's end is consumed before a record fault takes its
        // position, so "missing field" points at the closing brace.
        if (skipWs() == '}') ++i_;
        if (recordFault) throw fault(recordFault->message);
        return out;
    }

    void fields(Site& out, std::array<bool, kFieldCount>& seen) {
        for (bool first = true; nextMember(first, '}'); first = false) {
            if (peek() != '"') throw peekFault("key must be a string");
            ++i_;
            std::string key = stringBody();
            int field = -1;
            for (int f = 0; f < kFieldCount; ++f)
                if (kFieldNames[f] == key) field = f;
            if (field >= 0 && seen[field]) throw RecordFault{reason::duplicateField(key)};
            colon();
            if (field < 0) {
                skipValue();
                continue;
            }
            seen[field] = true;
            switch (field) {
                case kId:
                    out.id = text();
                    break;
                case kName:
                    out.name = text();
                    break;
                case kHost:
                    out.host = text();
                    break;
                case kPort:
                    out.port = port();
                    break;
                case kUser:
                    out.user = text();
                    break;
                case kProtocol:
                    out.protocol = protocol();
                    break;
                case kKeyPath:
                    out.keyPath = optionalText();
                    break;
                case kAcceptInvalidCerts:
                    out.acceptInvalidCerts = boolean();
                    break;
                case kPassive:
                    out.passive = boolean();
                    break;
                case kRemoteDir:
                    out.remoteDir = optionalText();
                    break;
                case kLocalDir:
                    out.localDir = optionalText();
                    break;
                case kSavePassword:
                    out.savePassword = boolean();
                    break;
            }
        }
    }

    void colon() {
        auto c = skipWs();
        if (c == ':') {
            ++i_;
            return;
        }
        throw peekFault(c ? "expected `:`" : "EOF while parsing an object");
    }

    // --- typed values ------------------------------------------------------
    std::string text() {
        auto c = skipWs();
        if (c == '"') {
            ++i_;
            return stringBody();
        }
        throw invalidType("a string");
    }

    std::optional<std::string> optionalText() {
        if (skipWs() == 'n') {
            ++i_;
            ident("ull");
            return std::nullopt;
        }
        return text();
    }

    bool boolean() {
        auto c = skipWs();
        if (c == 't' || c == 'f') {
            ++i_;
            ident(*c == 't' ? "rue" : "alse");
            return *c == 't';
        }
        throw invalidType("a boolean");
    }

    std::uint16_t port() {
        auto c = skipWs();
        Number n;
        if (c == '-') {
            ++i_;
            n = number(false);
        } else if (c && *c >= '0' && *c <= '9') {
            n = number(true);
        } else {
            throw invalidType("u16");
        }
        if (auto* u = std::get_if<Unsigned>(&n); u && u->v <= std::numeric_limits<std::uint16_t>::max())
            return static_cast<std::uint16_t>(u->v);
        if (std::holds_alternative<Float>(n)) throw fault(reason::invalidType(asJson(n), "u16"));
        throw fault(reason::invalidValue(asJson(n), "u16"));
    }

    Protocol protocol() {
        auto c = skipWs();
        if (!c) throw peekFault("EOF while parsing a value");
        if (*c != '"') throw peekFault("expected value");
        ++i_;
        std::string v = stringBody();
        if (v == "ftp") return Protocol::Ftp;
        if (v == "ftps") return Protocol::Ftps;
        if (v == "sftp") return Protocol::Sftp;
        throw fault(reason::unknownVariant(v, {"ftp", "ftps", "sftp"}));
    }

    // What the value at hand is, for "invalid type: X, expected Y". Scalars
    // are consumed first so the position points at their last byte.
    Fault invalidType(std::string_view expected) {
        auto c = skipWs();
        if (!c) return peekFault("EOF while parsing a value");
        Json found;
        switch (*c) {
            case 'n':
                ++i_;
                ident("ull");
                break;
            case 't':
                ++i_;
                ident("rue");
                found = true;
                break;
            case 'f':
                ++i_;
                ident("alse");
                found = false;
                break;
            case '-':
                ++i_;
                found = asJson(number(false));
                break;
            case '"':
                ++i_;
                found = stringBody();
                break;
            case '[':
                found = Json::array();
                break;
            case '{':
                found = Json::object();
                break;
            default:
                if (!isDigit(c)) return peekFault("expected value");
                found = asJson(number(true));
        }
        return fault(reason::invalidType(found, expected));
    }

    // --- syntax ------------------------------------------------------------
    void ident(std::string_view rest) {
        for (char want : rest) {
            auto c = next();
            if (!c) throw fault("EOF while parsing a value");
            if (*c != want) throw fault("expected ident");
        }
    }

    static bool isDigit(std::optional<char> c) { return c && *c >= '0' && *c <= '9'; }

    // After the sign. Integers that do not fit 64 bits become floats.
    Number number(bool positive) {
        std::size_t start = i_;
        auto c = next();
        if (!c) throw fault("EOF while parsing a value");
        if (*c == '0') {
            if (isDigit(peek())) throw peekFault("invalid number");
        } else if (!isDigit(c)) {
            throw fault("invalid number");
        }
        while (isDigit(peek())) ++i_;
        bool isFloat = false;
        if (peek() == '.') {
            isFloat = true;
            ++i_;
            if (!isDigit(peek())) throw peekFault(peek() ? "invalid number" : "EOF while parsing a value");
            while (isDigit(peek())) ++i_;
        }
        bool negativeExponent = false;
        if (peek() == 'e' || peek() == 'E') {
            isFloat = true;
            ++i_;
            if (peek() == '+' || peek() == '-') negativeExponent = next() == '-';
            auto d = next();
            if (!d) throw fault("EOF while parsing a value");
            if (!isDigit(d)) throw fault("invalid number");
            while (isDigit(peek())) ++i_;
        }
        std::string_view digits = s_.substr(start, i_ - start);
        if (!isFloat) {
            std::uint64_t u = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
            if (ec == std::errc{} && p == digits.data() + digits.size()) {
                if (positive) return Unsigned{u};
                // -0 and magnitudes beyond the signed range are floats.
                if (u != 0 && u <= std::uint64_t{1} << 63) return Signed{static_cast<std::int64_t>(0 - u)};
                return Float{-static_cast<double>(u)};
            }
        }
        double d = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        if (ec == std::errc::result_out_of_range) {
            if (!negativeExponent) throw fault("number out of range");
            d = 0;  // underflow reads as zero
        }
        return Float{positive ? d : -d};
    }

    // After the opening quote; returns the decoded text.
    std::string stringBody() {
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) throw fault("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return out;
            if (c < 0x20) throw fault("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            auto e = next();
            if (!e) throw fault("EOF while parsing a string");
            switch (*e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    out += unicodeEscape();
                    break;
                default:
                    throw fault("invalid escape");
            }
        }
    }

    std::uint16_t hex4() {
        if (i_ + 4 > s_.size()) {
            i_ = s_.size();
            throw fault("EOF while parsing a string");
        }
        std::uint16_t n = 0;
        for (int k = 0; k < 4; ++k) {
            char h = s_[i_++];
            int v = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
            if (v < 0) throw fault("invalid escape");
            n = static_cast<std::uint16_t>((n << 4) | v);
        }
        return n;
    }

    // After "\u": one code point, joining a UTF-16 surrogate pair.
    std::string unicodeEscape() {
        std::uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) throw fault("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            for (char want : {'\\', 'u'}) {
                if (!peek()) throw peekFault("EOF while parsing a string");
                ++i_;
                if (s_[i_ - 1] != want) throw fault("unexpected end of hex escape");
            }
            std::uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw fault("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        std::string out;
        appendUtf8(out, cp);
        return out;
    }

    // Skips one value of an unknown key, checking its syntax. Iterative, with
    // an explicit stack of open brackets, so nesting depth costs no stack.
    void skipValue() {
        std::string open;
        for (;;) {
            // One value, or the start of a container.
            auto c = skipWs();
            if (!c) throw peekFault("EOF while parsing a value");
            bool scalar = true;
            switch (*c) {
                case 'n':
                    ++i_;
                    ident("ull");
                    break;
                case 't':
                    ++i_;
                    ident("rue");
                    break;
                case 'f':
                    ++i_;
                    ident("alse");
                    break;
                case '-':
                    ++i_;
                    number(false);
                    break;
                case '"':
                    ++i_;
                    stringBody();
                    break;
                case '[':
                case '{':
                    ++i_;
                    open += *c;
                    scalar = false;
                    break;
                default:
                    if (!isDigit(c)) throw peekFault("expected value");
                    number(true);
            }
            // Close finished containers until one needs another member.
            if (scalar && open.empty()) return;
            bool acceptComma = scalar;
            for (;;) {
                char frame = open.back();
                c = skipWs();
                if (!c)
                    throw peekFault(frame == '[' ? "EOF while parsing a list"
                                                 : "EOF while parsing an object");
                if (*c == ',' && acceptComma) {
                    ++i_;
                    break;
                }
                if ((*c == ']' && frame == '[') || (*c == '}' && frame == '{')) {
                    ++i_;
                    open.pop_back();
                    if (open.empty()) return;
                    acceptComma = true;
                    continue;
                }
                if (acceptComma)
                    throw peekFault(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
                break;
            }
            if (open.back() == '{') {
                c = skipWs();
                if (!c) throw peekFault("EOF while parsing an object");
                if (*c != '"') throw peekFault("key must be a string");
                ++i_;
                stringBody();
                colon();
            }
        }
    }
};

}  // namespace

std::expected<std::vector<Site>, SiteReadError> readSiteList(std::string_view json) {
    try {
        return Reader(json).siteList();
    } catch (Fault& f) {
        return std::unexpected(std::move(f.error));
    }
}

}  // namespace vt
