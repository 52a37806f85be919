/*
 * Builds the error strings for SSH and SFTP failures. Callers pass a return code, or let the
 * session's last error number stand in for it, and that code decides whether the SFTP status or
 * the session's own message is reported. Both sources hold only the latest failure, so the text
 * has to be fetched before further calls on the session.
 */
#include "remote/sftp/ssh_error.hpp"

namespace vt::sftp {

std::string sessionText(int code, std::string_view message) {
    return "[Session(" + std::to_string(code) + ")] " +
           std::string(message.empty() ? "no other error listed" : message);
}

std::string sessionErrorText(LIBSSH2_SESSION* session) {
    char* msg = nullptr;
    int len = 0;
    // The final 0 asks for no copy: msg points into memory the session owns and must not be freed
    // here. sessionText copies it into the result.
    int code = libssh2_session_last_error(session, &msg, &len, 0);
    return sessionText(code, msg && len > 0 ? std::string_view(msg, static_cast<std::size_t>(len)) : "");
}

const char* sftpStatusMessage(unsigned long status) {
    static constexpr const char* kMessages[] = {
        "ok",
        "end of file",
        "no such file",
        "permission denied",
        "failure",
        "bad message",
        "no connection",
        "connection lost",
        "operation unsupported",
        "invalid handle",
        "no such path",
        "file already exists",
        "file is write protected",
        "no media available",
        "no space on filesystem",
        "quota exceeded",
        "unknown principal",
        "lock conflict",
        "directory not empty",
        "not a directory",
        "invalid filename",
        "link loop",
    };
    // The position in the table is the status code, so "ok" must stay to keep the rest aligned,
    // though 0 is never looked up. With 22 entries, 21 gives "link loop" and 22 "unknown error".
    if (status == 0 || status >= std::size(kMessages)) return "unknown error";
    return kMessages[status];
}

std::string sftpStatusText(unsigned long status) {
    return "[SFTP(" + std::to_string(status) + ")] " + sftpStatusMessage(status);
}

std::string sshErrorText(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, int rc) {
    // Without an SFTP handle there is no status to ask for, so even a protocol error falls back to
    // the session's text.
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp) {
        return sftpStatusText(libssh2_sftp_last_error(sftp));
    }
    return sessionErrorText(session);
}

std::string lastErrorText(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
    return sshErrorText(session, sftp, libssh2_session_last_errno(session));
}

Status checkNoNul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return fail(sessionText(LIBSSH2_ERROR_INVAL,
                                "provided data contained a nul byte and could not be used as as string"));
    return {};
}

}  // namespace vt::sftp
