#pragma once
// An open SFTP file or directory handle, closed when it goes away. The owner
// holds the session's lock for the handle's whole life.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <string>
#include <utility>

#include "core/result.hpp"
#include "remote/sftp/ssh_error.hpp"

namespace vt::sftp {

class File {
public:
    static Result<File> open(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp, const std::string& path,
                             unsigned long flags, long mode, int type) {
        if (auto ok = checkNoNul(path); !ok) return fail(std::move(ok.error()));
        LIBSSH2_SFTP_HANDLE* h =
            libssh2_sftp_open_ex(sftp, path.data(), static_cast<unsigned>(path.size()), flags, mode, type);
        if (!h) return fail(lastErrorText(ssh, sftp));
        return File(h);
    }
    File(File&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    File& operator=(File&&) = delete;
    ~File() { close(); }

    LIBSSH2_SFTP_HANDLE* get() const { return h_; }
    // The server's answer to the close: 0 or libssh2's error code.
    int close() { return h_ ? libssh2_sftp_close_handle(std::exchange(h_, nullptr)) : 0; }

private:
    explicit File(LIBSSH2_SFTP_HANDLE* h) : h_(h) {}
    LIBSSH2_SFTP_HANDLE* h_;
};

}  // namespace vt::sftp
