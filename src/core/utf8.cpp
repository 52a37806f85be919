/*
 * Checks UTF-8 one sequence at a time and builds repaired text from those steps, the sign of each
 * length telling good from bad.
 */
#include "core/utf8.hpp"

namespace vt {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

int utf8SequenceAt(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c == 0xE0)
        len = 3, lo = 0xA0;
    else if (c == 0xED)
        len = 3, hi = 0x9F;  // no UTF-16 surrogates
    else if (c >= 0xE1 && c <= 0xEF)
        len = 3;
    else if (c == 0xF0)
        len = 4, lo = 0x90;
    else if (c == 0xF4)
        len = 4, hi = 0x8F;  // nothing above U+10FFFF
    else if (c >= 0xF1 && c <= 0xF3)
        len = 4;
    else
        return -1;
    // Only the second byte can have a narrowed range: E0 80 fails it at k = 1 and gives -1, while
    // E2 82 at the end of the text gives -2.
    for (int k = 1; k < len; ++k) {
        if (i + k >= s.size()) return -k;
        unsigned char t = b(i + k);
        if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return -k;
    }
    return len;
}

std::string lossyUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        int n = utf8SequenceAt(bytes, i);
        if (n < 0) break;
        i += n;
    }
    if (i == bytes.size()) return std::string(bytes);

    // Everything before i has passed the check, so copying resumes at the first bad sequence.
    std::string out(bytes.substr(0, i));
    while (i < bytes.size()) {
        int n = utf8SequenceAt(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            // n is at most -1 here, so i moves on and the loop ends.
            i += -n;
        }
    }
    return out;
}

}  // namespace vt
