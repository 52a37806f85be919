#pragma once
// FtpSession: the RemoteSession for "ftp" and "ftps" (explicit TLS, RFC 4217).
#include <chrono>
#include <memory>

#include "remote/remote_session.hpp"

namespace vt::ftp {

struct FtpTimeouts {
    // TCP connect of the control and passive data connections.
    std::chrono::milliseconds connect = std::chrono::seconds(15);
    // Longest silence on any read or write of the control or a data
    // connection before the operation fails with "Connection error: ...".
    std::chrono::milliseconds idle = std::chrono::seconds(30);
    // How long active mode waits for the server to connect back.
    std::chrono::milliseconds activeAccept = std::chrono::seconds(30);
    // How long a passive address asked for ahead of the next transfer stays
    // good: well inside the time servers keep an unused passive socket open
    // (pyftpdlib: 30 s).
    std::chrono::milliseconds passiveAhead = std::chrono::seconds(10);
};

// openFtpSession with other time-outs (tests shorten them).
Result<std::unique_ptr<RemoteSession>> openFtpSessionWith(const ConnParams& params,
                                                          const FtpTimeouts& timeouts,
                                                          const SshPaths& paths = {});

// The command line as the log shows it: the argument of PASS and ACCT (a
// password, or an account's) is replaced by stars of a fixed length.
std::string loggedCommand(const std::string& command);

}  // namespace vt::ftp
