#pragma once
// Logging in on an SSH session: key file, password (with the
// keyboard-interactive fallback) or the SSH agent, chosen from the fields the
// user filled in.
#include <libssh2.h>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/wire.hpp"

namespace vt::sftp {

// "~/x" or "~\x" becomes homeDir/x when the home folder is known; anything
// else (a lone "~" included) is used as written.
std::string expandKeyPath(const std::string& path, const std::optional<std::string>& homeDir);

// Exactly one method family is tried. The password and pass phrase never
// appear in any returned text.
Status authenticate(LIBSSH2_SESSION* session, const std::string& user, const ConnParams& params,
                    const std::optional<std::string>& homeDir);

}  // namespace vt::sftp
