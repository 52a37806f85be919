/*
 * Finds embedded files by a linear scan for the exact request path, and builds the policy text
 * around the caller's connect source.
 */
#include "ipc/assets.hpp"

namespace vt::assets {

const Asset* find(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const Asset& a : all())
        if (a.path == path) return &a;
    return nullptr;
}

std::string contentSecurityPolicy(std::string_view connectSrc) {
    std::string csp = "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ";
    csp += connectSrc;
    return csp;
}

}  // namespace vt::assets
