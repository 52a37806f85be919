#pragma once
// One SFTP request written to the channel by us and its reply read back from
// it, for what libssh2 does not offer or gets wrong: extensions, and the
// status of a failed realpath (libssh2 reads the request id in its place).
//
// The caller holds the session's lock and has no request of libssh2's
// outstanding, so every packet on the channel answers this request or one
// libssh2 has already given up on (reads abandoned when a file was closed);
// those are dropped, as libssh2 would drop them.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vt::sftp {

struct Reply {
    unsigned char type = 0;
    std::string body;  // what follows the request id
};

// A whole packet read off the channel.
struct Packet {
    unsigned char type = 0;
    std::uint32_t id = 0;
    std::string body;  // what follows the request id
};

// Writes packets (length prefixes included) to the channel; blocks until
// every byte is taken.
Status sendPackets(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp, std::string_view packets);

// Reads packets until one answers a request `ours` accepts (by id) and
// returns it; others are dropped unread. Fails with the session's error
// text when the channel fails, or with a protocol error for a packet that is
// malformed or, when ours, longer than `maxBody`.
Result<Packet> receivePacket(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp,
                             const std::function<bool(std::uint32_t)>& ours, std::uint32_t maxBody);

// Sends `packet` (length prefix included, carrying request id `id`) and
// returns the reply to it. Fails with the session's error text when the
// channel fails, after which the session is no longer usable.
Result<Reply> exchange(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp, std::uint32_t id, std::string_view packet);

// The SFTP status in a status reply; fails with a protocol error text for any
// other reply.
Result<unsigned long> statusOf(const Reply& reply);

// The canonical form of `path` (SSH_FXP_REALPATH), or "[SFTP(N)] text" with
// the status the server answered.
Result<std::string> realPath(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp, std::string_view path);

}  // namespace vt::sftp
