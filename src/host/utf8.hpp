#pragma once
// Turning bytes from the operating system or a server into text.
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
    unsigned char any = 0;
    for (char c : s) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

}  // namespace vt
