#pragma once
// The user-authentication banner an SSH server may send before login, as the
// session's welcome text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vt::sftp {

// Banners are meant for a person to read; a longer one is cut here, at the
// start of the character that would cross the limit.
inline constexpr std::size_t kMaxBanner = 64 * 1024;

// The banner's bytes as text: cut to kMaxBanner, invalid UTF-8 replaced by
// U+FFFD, white space removed at both ends; none when nothing is left.
std::optional<std::string> welcomeText(std::string_view raw);

}  // namespace vt::sftp
