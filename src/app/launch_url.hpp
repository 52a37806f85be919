#pragma once
// The server link the window is started with, such as
// sftp://user@host:2222/path, read into the fields of the connection bar.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vt::app {

struct LaunchUrl {
    std::string protocol;  // "ftp", "ftps" or "sftp"
    std::string host;      // an IPv6 literal without its brackets
    std::uint16_t port = 0;
    std::string user;      // empty: none given
    std::string password;  // empty: ask
    std::string path;      // absolute; empty: the login folder
};

// ftp://, ftps:// and sftp:// links (RFC 3986 syntax; user, password and
// path percent-decoded). The error text never quotes the link, which may
// hold a password.
Result<LaunchUrl> parseLaunchUrl(std::string_view text);

// Where the password sits in the link's text (offset, length), if it has
// one: other users can read a process's command line, so the caller blanks
// it there once the link is read.
std::optional<std::pair<std::size_t, std::size_t>> passwordSpan(std::string_view text);

// What the page is handed: the fields above, or {"error": TEXT}.
Json launchJson(const Result<LaunchUrl>& url);

}  // namespace vt::app
