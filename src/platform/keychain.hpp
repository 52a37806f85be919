#pragma once
// The operating system's credential store, one secret per (service, account).
// Texts of failures: "No matching entry found in secure storage" when absent;
// "Couldn't access platform secure storage: ..." when the store cannot be
// reached; "Platform secure storage failure: ..." otherwise.
#include <string>

#include "core/result.hpp"

namespace vt::platform {

inline const Error kNoEntry{ErrorCode::NoEntry, "No matching entry found in secure storage"};

Status keychainSet(const std::string& service, const std::string& account, const std::string& secret);
Result<std::string> keychainGet(const std::string& service, const std::string& account);
Status keychainDelete(const std::string& service, const std::string& account);

}  // namespace vt::platform
