// Downloads over SFTP. The user-facing contract is the chunk loop's: sinks
// and progress see pieces of at most 64 KiB and a cancel is honoured after
// each one. Underneath, reads are kept in flight so that a long round trip
// does not idle the link between two chunks.
//
// The loop runs libssh2 in non-blocking mode and waits on the socket itself.
// In blocking mode libssh2 only tops up its requests when it is called
// again, after it has waited for the oldest answer, so the pipe drains by a
// buffer's worth before every refill; called non-blocking it sends new
// requests and hands over whatever has arrived each time round.
#include <algorithm>
#include <cstring>
#include <vector>

#include "remote/copy_loop.hpp"
#include "remote/sftp/sftp_file.hpp"
#include "remote/sftp/sftp_session.hpp"
#include "remote/sftp/socket_wait.hpp"

namespace vt::sftp {
namespace {

// Anything but a status the server answered with is a failure of the link.
Error linkFailure(std::string text) { return Error{ErrorCode::LinkLost, std::move(text)}; }

}  // namespace

Status SftpSession::download(const std::string& remote, ByteSink& sink, const Progress& progress) {
    return downloadFrom(remote, 0, sink, progress);
}

Status SftpSession::downloadFrom(const std::string& remote, std::uint64_t offset, ByteSink& sink,
                                 const Progress& progress) {
    std::lock_guard lock(mu_);
    if (!sftp_) return fail(linkFailure(sessionText(LIBSSH2_ERROR_SOCKET_DISCONNECT, "session closed")));
    auto file = File::open(ssh_, sftp_, remote, LIBSSH2_FXF_READ, 0644, LIBSSH2_SFTP_OPENFILE);
    if (!file) {
        Error e(remote + ": " + file.error().message);
        if (libssh2_session_last_errno(ssh_) != LIBSSH2_ERROR_SFTP_PROTOCOL) e.code = ErrorCode::LinkLost;
        return fail(std::move(e));
    }
    if (offset > 0) libssh2_sftp_seek64(file->get(), offset);
    // The size at open is what a whole download must reach; a server that
    // cannot say has no such check.
    std::optional<std::uint64_t> announced;
    if (LIBSSH2_SFTP_ATTRIBUTES attrs{};
        libssh2_sftp_fstat_ex(file->get(), &attrs, 0) == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE))
        announced = attrs.filesize;
    std::uint64_t received = 0;

    // Given a buffer of kReadBatch bytes, libssh2 keeps read requests for four
    // times as much outstanding, tops them up on every call and returns
    // whatever has arrived in order.
    std::vector<std::byte> batch(kReadBatch);
    std::size_t have = 0, pos = 0;
    Result<CopyEnd> end;
    {
        NonBlocking nonBlocking(ssh_);
        SocketWait wait(ssh_, socket_.fd());
        auto read = [&](std::span<std::byte> out) -> Result<std::size_t> {
            while (pos == have) {
                ssize_t n =
                    libssh2_sftp_read(file->get(), reinterpret_cast<char*>(batch.data()), batch.size());
                if (n == LIBSSH2_ERROR_EAGAIN) {
                    if (auto ok = wait(); !ok) return fail(linkFailure(std::move(ok.error().message)));
                    continue;
                }
                if (n == LIBSSH2_ERROR_SFTP_PROTOCOL) return fail(error(static_cast<int>(n)));
                if (n < 0) return fail(linkFailure(error(static_cast<int>(n))));
                if (n == 0) return 0;
                wait.moved();
                have = static_cast<std::size_t>(n);
                pos = 0;
            }
            std::size_t take = std::min(out.size(), have - pos);
            std::memcpy(out.data(), batch.data() + pos, take);
            pos += take;
            return take;
        };
        auto write = [&](std::span<const std::byte> chunk) { return sink.write(chunk); };
        end = copyChunks(read, write, counting(progress, received));
    }
    // Closing also drops the answers to reads still in flight. A failed close
    // of a file we only read loses nothing.
    file->close();
    if (!end) return fail(std::move(end.error()));
    if (*end == CopyEnd::Cancelled) return fail(kCancelled);
    return checkWhole(offset + received, announced);
}

}  // namespace vt::sftp
