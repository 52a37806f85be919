#pragma once
// The keychain entries of site passwords: service "Vintrel FTP" (legacy
// entries under "Skellan FTP" are read once and moved), account "site:" + id.
// The size limits are checked here, before any store is called, so every
// platform refuses the same entries with the same words.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "sites/site_passwords.hpp"

namespace vt {

inline constexpr const char* kKeychainService = "Vintrel FTP";
inline constexpr const char* kLegacyKeychainService = "Skellan FTP";

// Stores (or replaces) the password of a site under the current label.
Status setSitePassword(const std::string& siteId, const std::string& password);
// True when a password (the empty one included) is saved; may move a legacy
// entry to the current label, like the read.
Result<bool> hasSitePassword(const std::string& siteId);
// Deletes both the legacy and the current entry; a missing entry is success.
Status removeSitePassword(const std::string& siteId);

// The limit checks, exposed for tests. `entryLimitError` checks what opening
// an entry checks; `passwordLimitError` the password before a write. Empty
// when within limits.
std::string entryLimitError(std::string_view service, std::string_view siteId);
std::string passwordLimitError(std::string_view password);

// Overwrites a buffer that held a secret before it is released.
void wipe(std::string& secret);

}  // namespace vt
