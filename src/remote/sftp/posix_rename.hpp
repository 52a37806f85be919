#pragma once
// Rename that replaces an existing target, over SFTP version 3.
//
// Version 3's SSH_FXP_RENAME has no flags, and OpenSSH's server links the
// new name and refuses when it exists. OpenSSH offers the
// "posix-rename@openssh.com" extension for rename(2) semantics, but libssh2
// 1.10 has no call for extended requests, so the request is written to the
// SFTP channel directly and its status read back from it.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vt::sftp {

// The SFTP status the server answered (0 for success, 8 when the server does
// not know the extension), or the session's error text when the channel
// failed, in which case the session is no longer usable.
//
// The caller holds the session's lock and has no SFTP request of its own
// outstanding, so every packet on the channel belongs to this exchange or
// answers a request libssh2 has already given up on.
Result<unsigned long> posixRename(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp, std::string_view from,
                                  std::string_view to);

// The packet as it goes on the wire (length prefix included).
std::string posixRenameRequest(std::uint32_t id, std::string_view from, std::string_view to);

}  // namespace vt::sftp
