#include "remote/sftp/posix_rename.hpp"

#include <cstdint>
#include <string>

#include "remote/sftp/sftp_request.hpp"
#include "remote/sftp/sftp_wire.hpp"
#include "remote/sftp/ssh_error.hpp"

namespace vt::sftp {

namespace {

using wire::putString;
using wire::putU32;

// Far above the ids libssh2 hands out from 0 upwards in one session's life,
// and apart from the range our own uploads use.
constexpr std::uint32_t kRequestId = 0x7e57a11d;

}  // namespace

std::string posixRenameRequest(std::uint32_t id, std::string_view from, std::string_view to) {
    std::string body;
    body.push_back(static_cast<char>(wire::kExtended));
    putU32(body, id);
    putString(body, "posix-rename@openssh.com");
    putString(body, from);
    putString(body, to);
    std::string packet;
    wire::putPacket(packet, body);
    return packet;
}

Result<unsigned long> posixRename(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp, std::string_view from,
                                  std::string_view to) {
    auto reply = exchange(ssh, sftp, kRequestId, posixRenameRequest(kRequestId, from, to));
    if (!reply) return fail(std::move(reply.error()));
    return statusOf(*reply);
}

}  // namespace vt::sftp
