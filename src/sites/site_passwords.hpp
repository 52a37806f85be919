#pragma once
// Per-site passwords in the system keychain (service "Vintrel FTP", account
// "site:" + id). Legacy entries under the former name move on first read.
#include <optional>
#include <string>

#include "core/result.hpp"

namespace vt {

// The saved password of a site; nullopt when none is saved.
Result<std::optional<std::string>> readSitePassword(const std::string& siteId);

}  // namespace vt
