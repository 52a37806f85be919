#pragma once
// Error texts for SSH and SFTP failures: "[Session(-N)] message" for a failure
// of the SSH session, "[SFTP(N)] message" for a status the server reported.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vt::sftp {

// libssh2's code and message for the last failure on the session.
std::string sessionErrorText(LIBSSH2_SESSION* session);

// The text for a failed call that returned rc: the server's SFTP status when
// libssh2 says the server refused the request, the session's error otherwise.
std::string sshErrorText(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, int rc);

// The same for calls that return a null pointer instead of a code.
std::string lastErrorText(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp);

// "[Session(N)] message" built by us, for failures libssh2 does not record.
std::string sessionText(int code, std::string_view message);

// The message for an SFTP status code (RFC draft-ietf-secsh-filexfer-02 §7
// and the later drafts' additions).
const char* sftpStatusMessage(unsigned long status);
// "[SFTP(N)] message".
std::string sftpStatusText(unsigned long status);

// SFTP strings are length-prefixed, but the server side is C: a zero byte
// would cut the path short there and name a different file than the user
// chose, so such a path is refused before anything is sent.
Status checkNoNul(std::string_view text);

}  // namespace vt::sftp
