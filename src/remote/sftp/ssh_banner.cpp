#include "remote/sftp/ssh_banner.hpp"

#include "core/utf8.hpp"

namespace vt::sftp {

std::optional<std::string> welcomeText(std::string_view raw) {
    if (raw.size() > kMaxBanner) {
        std::size_t cut = kMaxBanner;
        // Back off over continuation bytes so the cut does not turn the last
        // character into a replacement character.
        for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xC0) == 0x80; ++i) --cut;
        raw = raw.substr(0, cut);
    }
    std::string text = lossyUtf8(raw);
    constexpr const char* kSpace = " \t\r\n\f\v";
    auto b = text.find_first_not_of(kSpace);
    if (b == std::string::npos) return std::nullopt;
    auto e = text.find_last_not_of(kSpace);
    return text.substr(b, e - b + 1);
}

}  // namespace vt::sftp
