/*
 * Puts ready-made SFTP packets on the channel that libssh2 opened and picks the replies to them
 * out of whatever else arrives there. Sending and receiving are separate steps, so a caller can
 * send several requests before it reads a reply; exchange joins the two for a single request, and
 * realPath builds on that. Nothing is kept between calls: replies are matched by request id alone,
 * and each read must end on a packet boundary for the next one to make sense.
 */
#include "remote/sftp/sftp_request.hpp"

#include <algorithm>
#include <array>

#include "remote/sftp/sftp_wire.hpp"
#include "remote/sftp/ssh_error.hpp"

namespace vt::sftp {

namespace {

using wire::getU32;

// Far above the ids libssh2 hands out from 0 upwards in one session's life,
// and apart from the range our own uploads use.
constexpr std::uint32_t kRealPathId = 0x7e57a11e;
// Our replies are a status or one name; anything bigger is a stray data
// reply to skip.
constexpr std::uint32_t kMaxReply = 256 * 1024;

class Channel {
public:
    Channel(LIBSSH2_SESSION* ssh, LIBSSH2_CHANNEL* ch) : ssh_(ssh), ch_(ch) {}

    // libssh2 may take only part of the data, so the rest is offered again until none is left.
    // This counts on a blocking session: LIBSSH2_ERROR_EAGAIN is negative too and would end the
    // write halfway through a packet.
    Status write(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = libssh2_channel_write(ch_, data.data(), data.size());
            if (n < 0) return fail(failure());
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    Status read(unsigned char* out, std::size_t size) {
        while (size > 0) {
            ssize_t n = libssh2_channel_read(ch_, reinterpret_cast<char*>(out), size);
            if (n < 0) return fail(failure());
            // Zero bytes must end the loop here, since size would never shrink and the read would
            // spin.
            if (n == 0) return fail(sessionText(LIBSSH2_ERROR_CHANNEL_CLOSED, "the SFTP channel was closed"));
            out += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }

private:
    std::string failure() const { return sessionErrorText(ssh_); }
    LIBSSH2_SESSION* ssh_;
    LIBSSH2_CHANNEL* ch_;
};

std::string protocolError(const char* what) { return sessionText(LIBSSH2_ERROR_SFTP_PROTOCOL, what); }

}  // namespace

Status sendPackets(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp, std::string_view packets) {
    return Channel(ssh, libssh2_sftp_get_channel(sftp)).write(packets);
}

Result<Packet> receivePacket(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp,
                             const std::function<bool(std::uint32_t)>& ours, std::uint32_t maxBody) {
    Channel channel(ssh, libssh2_sftp_get_channel(sftp));
    while (true) {
        std::array<unsigned char, 9> head{};  // length, type, request id
        if (auto ok = channel.read(head.data(), 4); !ok) return fail(std::move(ok.error()));
        std::uint32_t length = getU32(head.data());
        // The length counts the type byte and the four id bytes but not itself, so less than 5
        // cannot hold a header and would make the subtraction below wrap around.
        if (length < 5) return fail(protocolError("malformed SFTP packet"));
        if (auto ok = channel.read(head.data() + 4, 5); !ok) return fail(std::move(ok.error()));
        std::uint32_t rest = length - 5;
        const std::uint32_t id = getU32(head.data() + 5);
        const bool mine = ours(id);
        // The body is still on the channel at this point, so after this failure the next read
        // would not start at a packet.
        if (mine && rest > maxBody) return fail(protocolError("SFTP reply too large"));
        // A stray body is read through a buffer of at most 64 KiB that each pass overwrites: with
        // 100000 bytes left, the passes take 65536 and 34464. A body of ours gets its full size
        // and arrives in one pass.
        std::string body(mine ? rest : std::min<std::uint32_t>(rest, 64 * 1024), '\0');
        auto* buf = reinterpret_cast<unsigned char*>(body.data());
        while (rest > 0) {
            std::size_t take = std::min<std::size_t>(rest, body.size());
            if (auto ok = channel.read(buf, take); !ok) return fail(std::move(ok.error()));
            rest -= static_cast<std::uint32_t>(take);
        }
        if (mine) return Packet{head[4], id, std::move(body)};
    }
}

Result<Reply> exchange(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp, std::uint32_t id, std::string_view packet) {
    if (auto ok = sendPackets(ssh, sftp, packet); !ok) return fail(std::move(ok.error()));
    auto reply = receivePacket(
        ssh, sftp, [id](std::uint32_t got) { return got == id; }, kMaxReply);
    if (!reply) return fail(std::move(reply.error()));
    return Reply{reply->type, std::move(reply->body)};
}

Result<unsigned long> statusOf(const Reply& reply) {
    wire::Reader in(reply.body);
    auto status = in.u32();
    // The type is checked as well, because a name reply also starts with a number, its count,
    // which would pass for a status.
    if (reply.type != wire::kStatus || !status) return fail(protocolError("malformed SFTP status"));
    return static_cast<unsigned long>(*status);
}

Result<std::string> realPath(LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp, std::string_view path) {
    std::string body;
    body.push_back(static_cast<char>(wire::kRealPath));
    wire::putU32(body, kRealPathId);
    wire::putString(body, path);
    std::string packet;
    wire::putPacket(packet, body);
    auto reply = exchange(ssh, sftp, kRealPathId, packet);
    if (!reply) return fail(std::move(reply.error()));
    if (reply->type == wire::kName) {
        wire::Reader in(reply->body);
        auto count = in.u32();
        auto name = in.string();
        if (!count || *count < 1 || !name) return fail(protocolError("malformed SFTP name reply"));
        // Bytes as the server has them: a folder whose name is not UTF-8
        // must still be listed, entered and named again exactly.
        return std::string(*name);
    }
    // Any reply other than a name or a status fails in statusOf.
    auto status = statusOf(*reply);
    if (!status) return fail(std::move(status.error()));
    // Success without a name answers nothing.
    if (*status == LIBSSH2_FX_OK) return fail(protocolError("SFTP realpath answered without a name"));
    return fail(sftpStatusText(*status));
}

}  // namespace vt::sftp
