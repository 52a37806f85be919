#pragma once
// Turning bytes from the operating system or a server into text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vt {

// `bytes` as UTF-8 text: valid input is returned unchanged; every maximal
// ill-formed subsequence becomes U+FFFD (the Unicode "substitution of maximal
// subparts" practice).
std::string lossyUtf8(std::string_view bytes);

// `bytes` in the reversible form that names and paths take on the wire: valid
// UTF-8 is returned unchanged, and each byte B of an ill-formed part becomes
// the lone low surrogate U+DC00+B (as Python's "surrogateescape" does), held
// here in its three-byte generalised UTF-8 form. The JSON writer sends that as
// the escape \udcXX; the wire reader turns the escape back into the byte.
// Valid UTF-8 never holds a surrogate, so two different byte strings never
// share a form, and a name that was never valid UTF-8 still finds its file.
std::string exactText(std::string_view bytes);

// The byte that a lone surrogate at `s[i]` in the form above stands for, or
// -1 when `s[i]` does not start one.
inline int escapedByteAt(std::string_view s, std::size_t i) {
    if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xED) return -1;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if ((b1 != 0xB2 && b1 != 0xB3) || (b2 & 0xC0) != 0x80) return -1;
    return 0x80 | ((b1 & 1) << 6) | (b2 & 0x3F);
}

// Length of the well-formed UTF-8 sequence at `s[i]` (1 for ASCII), or, when
// it is ill-formed, minus the length of its maximal subpart (at least 1).
// Ranges per Unicode Table 3-7, so overlongs, UTF-16 surrogates and anything
// above U+10FFFF are ill-formed.
int utf8SequenceAt(std::string_view s, std::size_t i);

// True when every byte is below 0x80: such text is valid UTF-8 and only A-Z
// change under full Unicode lower-casing.
inline bool allAscii(std::string_view s) {
    // Fixed-size loads only, the last ones overlapping the ones before:
    // names are short, and a loop over their last bytes costs more than
    // reading a few of them twice.
    const char* p = s.data();
    const std::size_t n = s.size();
    auto load8 = [](const char* at) {
        std::uint64_t v;
        std::memcpy(&v, at, 8);
        return v;
    };
    auto load4 = [](const char* at) {
        std::uint32_t v;
        std::memcpy(&v, at, 4);
        return v;
    };
    std::uint64_t any = 0;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 <= n; i += 8) any |= load8(p + i);
        any |= load8(p + n - 8);
    } else if (n >= 4) {
        any = load4(p) | load4(p + n - 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    }
    return (any & 0x8080808080808080) == 0;
}

// True when `s` is well-formed UTF-8.
bool isUtf8(std::string_view s);

}  // namespace vt
