#include "remote/sftp/posix_rename.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "remote/sftp/sftp_wire.hpp"
#include "remote/sftp/ssh_error.hpp"

namespace vt::sftp {

namespace {

using wire::getU32;
using wire::putString;
using wire::putU32;

// Far above the ids libssh2 hands out from 0 upwards in one session's life,
// and apart from the range our own uploads use.
constexpr std::uint32_t kRequestId = 0x7e57a11d;
// Status replies are small; anything bigger is a stray data reply to skip.
constexpr std::uint32_t kMaxPacket = 256 * 1024;

class Channel {
public:
    Channel(LIBSSH2_SESSION* ssh, LIBSSH2_CHANNEL* ch) : ssh_(ssh), ch_(ch) {}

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
    Channel channel(ssh, libssh2_sftp_get_channel(sftp));
    if (auto ok = channel.write(posixRenameRequest(kRequestId, from, to)); !ok)
        return fail(std::move(ok.error()));

    // Replies to reads libssh2 abandoned when it closed a file may still be
    // on their way; they are dropped here as libssh2 would drop them.
    while (true) {
        std::array<unsigned char, 9> head{};  // length, type, request id
        if (auto ok = channel.read(head.data(), 4); !ok) return fail(std::move(ok.error()));
        std::uint32_t length = getU32(head.data());
        if (length < 5) return fail(sessionText(LIBSSH2_ERROR_SFTP_PROTOCOL, "malformed SFTP packet"));
        if (auto ok = channel.read(head.data() + 4, 5); !ok) return fail(std::move(ok.error()));
        std::uint32_t rest = length - 5;
        bool ours = head[4] == wire::kStatus && getU32(head.data() + 5) == kRequestId;
        if (ours && (rest < 4 || rest > kMaxPacket))
            return fail(sessionText(LIBSSH2_ERROR_SFTP_PROTOCOL, "malformed SFTP status"));
        std::string body(ours ? rest : std::min<std::uint32_t>(rest, 64 * 1024), '\0');
        auto* buf = reinterpret_cast<unsigned char*>(body.data());
        while (rest > 0) {
            std::size_t take = std::min<std::size_t>(rest, body.size());
            if (auto ok = channel.read(buf, take); !ok) return fail(std::move(ok.error()));
            rest -= static_cast<std::uint32_t>(take);
        }
        if (ours) return static_cast<unsigned long>(getU32(buf));
    }
}

}  // namespace vt::sftp
