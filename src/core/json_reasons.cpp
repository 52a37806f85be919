/*
 * Converts JSON values to plain C++ types and, when one does not fit, builds the error text saying
 * what was found and what was expected. The read functions test the stored type before extracting
 * anything, then return either the value or a failure worded by the message builders. Type and
 * range errors share one description of the offending value, while a bad choice from a fixed list
 * also names the accepted ones. String content taken from a value is escaped on its way into a
 * message; field names and expectation texts go in as given. No state is kept between calls.
 */
#include "core/json_reasons.hpp"

#include <charconv>
#include <cstdio>
#include <limits>

namespace vt::reason {
namespace {

// Control characters in a value are escaped so that a hostile value cannot
// break the line the page shows in its log; quotes too when `quote` is set.
std::string escaped(std::string_view s, bool quote) {
    std::string out;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
    // characters below; they are copied unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += quote ? "\\\"" : "\"";
                break;
            // Doubled whatever `quote` says, so a real newline (\n) stays distinct from a
            // backslash followed by an n (\\n).
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string debugQuoted(std::string_view s) { return "\"" + escaped(s, true) + "\""; }

// Shortest text that reads back as the same double, always with a decimal
// point or an exponent so that 2.0 does not look like the integer 2.
std::string floatText(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, ec == std::errc() ? end : buf);
    // The n in the set catches "inf" and "nan", which must not gain a ".0".
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    // Exponents as "1e20" and "1e-7", not "1e+20" and "1e-07".
    if (auto e = s.find('e'); e != std::string::npos) {
        std::size_t digits = e + 1;
        if (s[digits] == '+')
            s.erase(digits, 1);
        else if (s[digits] == '-')
            ++digits;
        while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
    }
    return s;
}

}  // namespace

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + floatText(v.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + debugQuoted(v.get_ref<const std::string&>());
        // Containers are named without their contents, which keeps the message short however large
        // the value is.
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "byte array";
    }
}

std::string invalidType(const Json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalidValue(const Json& v, std::string_view expected) {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string missingField(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string duplicateField(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

// The value stands between backticks, so its double quotes stay unescaped. Two choices read "`a`
// or `b`", three read "one of `a`, `b`, `c`".
std::string unknownVariant(std::string_view value, std::initializer_list<const char*> valid) {
    std::string out = "unknown variant `" + escaped(value, false) + "`, expected ";
    auto it = valid.begin();
    switch (valid.size()) {
        case 0:
            return out + "nothing";
        case 1:
            return out + "`" + *it + "`";
        case 2:
            return out + "`" + it[0] + "` or `" + it[1] + "`";
        default:
            out += "one of ";
            for (std::size_t i = 0; i < valid.size(); ++i) {
                if (i) out += ", ";
                out += "`" + std::string(it[i]) + "`";
            }
            return out;
    }
}

Result<std::string> readString(const Json& v) {
    if (!v.is_string()) return fail(invalidType(v, "a string"));
    return v.get<std::string>();
}

Result<bool> readBool(const Json& v) {
    if (!v.is_boolean()) return fail(invalidType(v, "a boolean"));
    return v.get<bool>();
}

Result<std::uint64_t> readU64(const Json& v) {
    // Must come before the signed test, which also accepts unsigned numbers: 18446744073709551615
    // read as int64 would come out negative and be refused.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0) return fail(invalidValue(v, "u64"));
        return static_cast<std::uint64_t>(i);
    }
    // Floating point numbers end here too, even whole ones such as 2.0.
    return fail(invalidType(v, "u64"));
}

Result<std::uint16_t> readU16(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Checked at full width before narrowing; a bare cast would turn 65536 into 0.
        if (u > std::numeric_limits<std::uint16_t>::max()) return fail(invalidValue(v, "u16"));
        return static_cast<std::uint16_t>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0 || i > std::numeric_limits<std::uint16_t>::max()) return fail(invalidValue(v, "u16"));
        return static_cast<std::uint16_t>(i);
    }
    return fail(invalidType(v, "u16"));
}

// Matches exactly, case included. A value that is not a string fails with the type error from
// readString, before the list is consulted.
Result<std::string> readVariant(const Json& v, std::initializer_list<const char*> valid) {
    auto s = readString(v);
    if (!s) return s;
    for (const char* name : valid)
        if (*s == name) return s;
    return fail(unknownVariant(*s, valid));
}

}  // namespace vt::reason
