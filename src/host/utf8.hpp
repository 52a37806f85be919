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

// True when every byte is below 0x80: such text is valid UTF-8 and only A-Z
// change under full Unicode lower-casing.
inline bool allAscii(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t any = 0;
    for (; n >= 8; p += 8, n -= 8) {  // eight bytes a step: names are short
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        any |= v;
    }
    for (; n > 0; ++p, --n) any |= static_cast<unsigned char>(*p);
    return (any & 0x8080808080808080) == 0;
}

}  // namespace vt
