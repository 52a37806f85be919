#include "remote/remote_session.hpp"

namespace vt {

Result<std::unique_ptr<RemoteSession>> openSession(const ConnParams& params, const SshPaths& paths) {
    switch (params.protocol) {
        case Protocol::Ftp:
        case Protocol::Ftps:
            return openFtpSession(params, paths);
        case Protocol::Sftp:
            return openSftpSession(params, paths);
    }
    return fail("unknown protocol");
}

}  // namespace vt
