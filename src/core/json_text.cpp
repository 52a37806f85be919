#include "core/json_text.hpp"

#include <bit>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What the text of a lone ill-formed piece of UTF-8 becomes: U+FFFD.
constexpr std::string_view kReplacementRaw = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementEscaped = "\\ufffd";

// Printable ASCII other than the quote and the backslash: the bytes written as
// they are, whatever the mode. Nearly every byte of a listing is one.
constexpr bool isPlain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at `at` is not plain. Signed compare: bytes
// below 0x20 and every byte from 0x80 up are "less than a space", so one
// compare finds controls and non-ASCII alike.
unsigned specialsIn16(const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i controlOrHigh = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    const __m128i hit = _mm_or_si128(_mm_or_si128(controlOrHigh, del), _mm_or_si128(quote, backslash));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The top bit of each of the 8 bytes at `at` that is not plain, in memory
// order from the low end (little-endian only). Every test works on the low 7
// bits of each byte and never carries into the next byte, so each byte's
// answer is exact, not only the first one's.
std::uint64_t specialsIn8(const char* at) {
    constexpr std::uint64_t ones = 0x0101010101010101, high = 0x8080808080808080;
    std::uint64_t x;
    std::memcpy(&x, at, 8);
    const std::uint64_t low = x & ~high;
    const auto isNot = [&](std::uint64_t c) { return (low ^ (c * ones)) + 0x7F * ones; };  // top bit: differs
    const std::uint64_t plain = (low + 0x60 * ones) & isNot('"') & isNot('\\') & isNot(0x7F) & ~x & high;
    return ~plain & high;
}

// The first byte in [p, end) that is not plain, or end. `begin` is where the
// text starts: a tail shorter than a block is read as the last block of the
// text with the bytes before `p` left out, so only texts shorter than 8 bytes
// are looked at a byte at a time.
const char* skipPlain(const char* begin, const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        if (unsigned m = specialsIn16(p)) return p + std::countr_zero(m);
    }
    if (p == end) return end;
    if (end - begin >= 16) {
        const char* last = end - 16;
        const unsigned m = specialsIn16(last) & (~0u << (p - last));
        return m ? last + std::countr_zero(m) : end;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - p >= 8; p += 8) {
            if (std::uint64_t m = specialsIn8(p)) return p + std::countr_zero(m) / 8;
        }
        if (p == end) return end;
        if (end - begin >= 8) {
            const char* last = end - 8;
            const std::uint64_t m = specialsIn8(last) & (~std::uint64_t{0} << (8 * (p - last)));
            return m ? last + std::countr_zero(m) / 8 : end;
        }
    }
    while (p < end && isPlain(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The text is walked twice through the same code: once to count its bytes,
// once to write them into room made for exactly that many. A listing's text is
// some 10 MB; grown by doubling it would be copied about once more and touch
// some 16 MB of fresh memory besides its own, which costs more than the count.
// Floating-point numbers (shortest round-trip digits), binary values and the
// parser's discarded marker are rare in a message, and the dump's own text of
// them is the one to match: the count keeps those texts and the writing walk
// copies them, so it allocates nothing.
struct Counter {
    std::size_t size = 0;
    std::vector<std::string> dumped;
    void put(char) { ++size; }
    void put(const char*, std::size_t n) { size += n; }
    void put(std::string_view s) { size += s.size(); }
    void putDumped(const Json& v, bool asciiOnly) {
        dumped.push_back(v.dump(-1, ' ', asciiOnly, Json::error_handler_t::replace));
        size += dumped.back().size();
    }
};

struct Cursor {
    char* at;
    const std::string* dumped;
    void put(char c) { *at++ = c; }
    // Most runs are a name or a key, a few bytes long: copied inline as two
    // overlapping words rather than by a call.
    void put(const char* p, std::size_t n) {
        if (n >= 8 && n <= 16) {
            std::memcpy(at, p, 8);
            std::memcpy(at + n - 8, p + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            std::memcpy(at, p, 4);
            std::memcpy(at + n - 4, p + n - 4, 4);
        } else if (n < 4) {
            for (std::size_t i = 0; i < n; ++i) at[i] = p[i];
        } else {
            std::memcpy(at, p, n);
        }
        at += n;
    }
    void put(std::string_view s) { put(s.data(), s.size()); }
    void putDumped(const Json&, bool) { put(*dumped++); }
};

template <class Sink>
void putEscape(Sink& out, std::uint32_t unit) {
    const char e[6] = {'\\',
                       'u',
                       kHex[(unit >> 12) & 0xF],
                       kHex[(unit >> 8) & 0xF],
                       kHex[(unit >> 4) & 0xF],
                       kHex[unit & 0xF]};
    out.put(e, 6);
}

// One ASCII byte that is not plain.
template <class Sink>
void putAsciiSpecial(Sink& out, unsigned char c, bool asciiOnly) {
    switch (c) {
        case '"':
            out.put("\\\"", 2);
            return;
        case '\\':
            out.put("\\\\", 2);
            return;
        case '\b':
            out.put("\\b", 2);
            return;
        case '\t':
            out.put("\\t", 2);
            return;
        case '\n':
            out.put("\\n", 2);
            return;
        case '\f':
            out.put("\\f", 2);
            return;
        case '\r':
            out.put("\\r", 2);
            return;
        default:
            break;
    }
    if (c < 0x20 || asciiOnly)
        putEscape(out, c);  // controls; DEL only in ASCII mode
    else
        out.put(static_cast<char>(c));
}

// The byte that broke a UTF-8 sequence is read again as the start of the
// next: one U+FFFD per maximal ill-formed subpart (see utf8SequenceAt) is how
// the dump replaces invalid text, and an unfinished sequence at the end of
// the text is one subpart like any other.
// The bytes from `p` that are not plain, up to the next plain byte or the end
// of a sequence; returns where it stopped.
template <class Sink>
const char* putSpecial(Sink& out, const char* p, const char* end, bool asciiOnly) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
        putAsciiSpecial(out, c, asciiOnly);
        return p + 1;
    }
    const int length = utf8SequenceAt(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
    if (length < 0) {
        out.put(asciiOnly ? kReplacementEscaped : kReplacementRaw);
        return p - length;
    }
    if (!asciiOnly) {
        out.put(p, static_cast<std::size_t>(length));
        return p + length;
    }
    std::uint32_t codePoint = c & (0x7Fu >> length);
    for (int k = 1; k < length; ++k)
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(p[k]) & 0x3Fu);
    if (codePoint <= 0xFFFF) {
        putEscape(out, codePoint);
    } else {
        putEscape(out, 0xD7C0u + (codePoint >> 10));
        putEscape(out, 0xDC00u + (codePoint & 0x3FF));
    }
    return p + length;
}

template <class Sink>
void putString(Sink& out, const std::string& s, bool asciiOnly) {
    out.put('"');
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* p = begin;
    while (p < end) {
        const char* q = skipPlain(begin, p, end);
        out.put(p, static_cast<std::size_t>(q - p));
        if (q == end) break;
        p = putSpecial(out, q, end, asciiOnly);
    }
    out.put('"');
}

template <class Sink, class Int>
void putInteger(Sink& out, Int v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.put(buf, static_cast<std::size_t>(r.ptr - buf));
}

template <class Sink>
void put(Sink& out, const Json& v, bool asciiOnly) {
    switch (v.type()) {
        case Json::value_t::null:
            out.put("null", 4);
            return;
        // The type is known here, so the values are read without a second check.
        case Json::value_t::boolean:
            *v.get_ptr<const Json::boolean_t*>() ? out.put("true", 4) : out.put("false", 5);
            return;
        case Json::value_t::number_integer:
            putInteger(out, *v.get_ptr<const Json::number_integer_t*>());
            return;
        case Json::value_t::number_unsigned:
            putInteger(out, *v.get_ptr<const Json::number_unsigned_t*>());
            return;
        case Json::value_t::string:
            putString(out, *v.get_ptr<const Json::string_t*>(), asciiOnly);
            return;
        case Json::value_t::array: {
            out.put('[');
            bool first = true;
            for (const Json& item : *v.get_ptr<const Json::array_t*>()) {
                if (!first) out.put(',');
                first = false;
                put(out, item, asciiOnly);
            }
            out.put(']');
            return;
        }
        case Json::value_t::object: {
            out.put('{');
            bool first = true;
            for (const auto& [key, item] : *v.get_ptr<const Json::object_t*>()) {
                if (!first) out.put(',');
                first = false;
                putString(out, key, asciiOnly);
                out.put(':');
                put(out, item, asciiOnly);
            }
            out.put('}');
            return;
        }
        default:
            out.putDumped(v, asciiOnly);
            return;
    }
}

}  // namespace

void appendJsonText(std::string& out, const Json& value, bool asciiOnly) {
    Counter count;
    put(count, value, asciiOnly);
    const std::size_t from = out.size();
    const std::size_t total = from + count.size;
    // The room handed over may be larger than asked for (libstdc++ 12 passes
    // the grown capacity), so the length kept is the counted one.
    out.resize_and_overwrite(total, [&](char* text, std::size_t) {
        Cursor cursor{text + from, count.dumped.data()};
        put(cursor, value, asciiOnly);
        // Both walks run the same code over the same value.
        assert(cursor.at == text + total);
        return total;
    });
}

std::string jsonText(const Json& value, bool asciiOnly) {
    std::string out;
    appendJsonText(out, value, asciiOnly);
    return out;
}

}  // namespace vt
