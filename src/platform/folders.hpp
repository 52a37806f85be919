#pragma once
// Per-user folders of the platform.
#include <optional>
#include <string>

#include "core/result.hpp"

namespace vt::platform {

inline constexpr const char* kAppIdentifier = "app.vintrel.ftp";
inline constexpr const char* kFormerAppIdentifier = "app.skellan.ftp";

// The application-data folder (XDG config home + identifier), or "unknown path".
Result<std::string> appDataDir();
// The former identifier's data folder, for the one-time migration.
Result<std::string> formerAppDataDir();
// The user's home folder, or "unknown path".
Result<std::string> homeDir();

// "strerror (os error N)" for an errno value.
std::string systemErrorText(int err);

}  // namespace vt::platform
