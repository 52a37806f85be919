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

}  // namespace vt
