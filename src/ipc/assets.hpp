#pragma once
// The page, built into the executables: every file of the built interface
// under its request path, and the script that gives the page its way to the
// host. Both transports serve exactly these bytes and nothing from the disk.
#include <span>
#include <string>
#include <string_view>

namespace vt::assets {

struct Asset {
    std::string_view path;  // request path, e.g. "/index.html"
    std::string_view mime;
    std::string_view data;
};

std::span<const Asset> all();

// The file served at a request path ("/" is the page itself), or null. The
// lookup is an exact match in the table above, so no request can reach a file
// that was not embedded.
const Asset* find(std::string_view path);

// Defines window.__VINTREL__ (invoke, listen, window, platform). Must run
// before any page script.
std::string_view injectedScript();

// The page's Content-Security-Policy: its own files only, inline styles, and
// connections to `connectSrc` (the transport's own IPC endpoint) alone.
std::string contentSecurityPolicy(std::string_view connectSrc);

}  // namespace vt::assets
