#pragma once
// A saved site: the user's connection bookmark. Passwords never live here;
// they are in the keychain under the site's `id`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/wire.hpp"

namespace vt {

struct Site {
    std::string id{};
    std::string name{};
    std::string host{};
    std::uint16_t port = 0;
    std::string user{};
    Protocol protocol = Protocol::Ftp;
    std::optional<std::string> keyPath{};
    bool acceptInvalidCerts = false;
    bool passive = true;
    std::optional<std::string> remoteDir{};
    std::optional<std::string> localDir{};
    bool savePassword = false;

    bool operator==(const Site&) const = default;
};

// All twelve keys in their fixed order, null for absent optional values.
Json toJson(const Site& s);
Json toJson(const std::vector<Site>& sites);

// The file form: two-space indent, "[]" for an empty list, no final newline.
std::string encodeSiteFile(const std::vector<Site>& sites);

}  // namespace vt
