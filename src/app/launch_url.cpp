#include "app/launch_url.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace vt::app {
namespace {

struct Scheme {
    std::string_view name;
    std::uint16_t port;
};
constexpr std::array<Scheme, 3> kSchemes{{{"ftp", 21}, {"ftps", 21}, {"sftp", 22}}};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A decoded user name, password or path goes into FTP command lines and SSH
// requests: a CR or LF would end the command and let a second one be
// smuggled in, so no control byte may come out of the decoding.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
        out.push_back(c);
    }
    return out;
}

bool hostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

Result<LaunchUrl> parseLaunchUrl(std::string_view text) {
    LaunchUrl url;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return fail("not a link: it needs ftp://, ftps:// or sftp://");
    std::string scheme;
    for (char c : text.substr(0, colon)) scheme.push_back(lower(c));
    auto known = std::ranges::find(kSchemes, scheme, &Scheme::name);
    // The scheme is safe to quote: it cannot hold the password.
    if (known == kSchemes.end() ||
        scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos)
        return fail("links of this kind cannot be opened: only ftp://, ftps:// and sftp:// links can");
    url.protocol = std::string(known->name);
    url.port = known->port;
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//"))
        return fail("the link has no server: it must read " + url.protocol + "://host");
    rest.remove_prefix(2);
    // A query or fragment means nothing to these servers.
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

    // The last @ ends the user part: an unescaped @ in a password is common.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        auto split = userinfo.find(':');
        auto user = percentDecode(userinfo.substr(0, split));
        if (!user) return fail("the user name in the link holds a control character or a broken % escape");
        url.user = std::move(*user);
        if (split != std::string_view::npos) {
            auto password = percentDecode(userinfo.substr(split + 1));
            if (!password)
                return fail("the password in the link holds a control character or a broken % escape");
            url.password = std::move(*password);
        }
    }

    std::string_view portText;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return fail("the link's IPv6 address has no closing ]");
        url.host = std::string(authority.substr(1, close - 1));
        if (url.host.empty() || url.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return fail("the link's IPv6 address is not one");
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return fail("the link has text after its IPv6 address");
        if (!after.empty()) portText = after.substr(1);
    } else {
        auto portColon = authority.find(':');
        url.host = std::string(authority.substr(0, portColon));
        if (portColon != std::string_view::npos) portText = authority.substr(portColon + 1);
        if (!std::ranges::all_of(url.host, hostChar))
            return fail("the link's host name holds characters no host name has");
    }
    if (url.host.empty()) return fail("the link names no host");
    if (!portText.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535)
            return fail("the link's port is not a number from 1 to 65535");
        url.port = static_cast<std::uint16_t>(value);
    }

    auto decodedPath = percentDecode(path);
    if (!decodedPath) return fail("the path in the link holds a control character or a broken % escape");
    // "/" alone asks for nothing more than the login folder does.
    url.path = *decodedPath == "/" ? std::string() : std::move(*decodedPath);
    return url;
}

std::optional<std::pair<std::size_t, std::size_t>> passwordSpan(std::string_view text) {
    auto start = text.find("://");
    if (start == std::string_view::npos) return std::nullopt;
    start += 3;
    auto end = text.find_first_of("/?#", start);
    std::string_view authority = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 == at) return std::nullopt;
    return std::pair{start + colon + 1, at - colon - 1};
}

Json launchJson(const Result<LaunchUrl>& url) {
    if (!url) return Json{{"error", url.error().message}};
    return Json{{"protocol", url->protocol}, {"host", url->host},         {"port", url->port},
                {"user", url->user},         {"password", url->password}, {"path", url->path}};
}

}  // namespace vt::app
