// Downloads and uploads over SFTP. The user-facing contract is the chunk
// loop's: sinks and progress see pieces of at most 64 KiB and a cancel is
// honoured after each one. Underneath, requests are kept in flight so that a
// long round trip does not idle the link between two chunks.
//
// Both loops run libssh2 in non-blocking mode and wait on the socket
// themselves. In blocking mode libssh2 only tops up its requests when it is
// called again, after it has waited for the oldest answer, so the pipe drains
// by a buffer's worth before every refill; called non-blocking it sends new
// requests and hands over whatever has arrived each time round.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "platform/folders.hpp"
#include "remote/copy_loop.hpp"
#include "remote/sftp/sftp_file.hpp"
#include "remote/sftp/sftp_session.hpp"

namespace vt::sftp {

namespace {

using Clock = std::chrono::steady_clock;

// libssh2 splits written data into SSH_FXP_WRITE requests of at most this
// many bytes, each with a header of 25 bytes plus the handle (at most 256
// bytes, draft-ietf-secsh-filexfer-02 §3).
constexpr std::size_t kWriteRequestData = 30000;
constexpr std::size_t kWriteRequestOverhead = 25 + 256;

// Non-blocking for the length of one transfer loop; blocking again on every
// way out, before the handle is closed.
class NonBlocking {
public:
    explicit NonBlocking(LIBSSH2_SESSION* ssh) : ssh_(ssh) { libssh2_session_set_blocking(ssh_, 0); }
    ~NonBlocking() { libssh2_session_set_blocking(ssh_, 1); }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

private:
    LIBSSH2_SESSION* ssh_;
};

// Waits until the socket can do what libssh2 last said it needs. The session's
// time-out runs from the last moment the transfer moved, the same limit a
// blocking call has.
class SocketWait {
public:
    SocketWait(LIBSSH2_SESSION* ssh, int fd) : ssh_(ssh), fd_(fd), limit_(libssh2_session_get_timeout(ssh)) { moved(); }

    void moved() { since_ = Clock::now(); }

    Status operator()() const {
        int dirs = libssh2_session_block_directions(ssh_);
        pollfd p{fd_, 0, 0};
        if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= POLLIN;
        if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= POLLOUT;
        int wait = -1;
        if (limit_ > 0) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since_).count();
            if (spent >= limit_) return timedOut();
            wait = static_cast<int>(limit_ - spent);
        }
        // libssh2 names no direction when it waits for nothing in particular;
        // look again soon rather than sleep on a socket that may stay quiet.
        if (p.events == 0) {
            p.events = POLLIN;
            wait = wait < 0 ? 10 : std::min(wait, 10);
        }
        int rc;
        do rc = ::poll(&p, 1, wait);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) return fail(sessionText(LIBSSH2_ERROR_SOCKET_RECV, platform::systemErrorText(errno)));
        if (rc == 0 && limit_ > 0 && Clock::now() - since_ >= std::chrono::milliseconds(limit_)) return timedOut();
        return {};
    }

private:
    static Status timedOut() { return fail(sessionText(LIBSSH2_ERROR_TIMEOUT, "Timed out waiting on socket")); }

    LIBSSH2_SESSION* ssh_;
    int fd_;
    long limit_;
    Clock::time_point since_;
};

// How much more data may be turned into write requests now without any of
// them being cut short by the channel's send window (RFC 4254 §5.2). A
// request sent in part would have to be finished before anything else can
// go on the channel, so one left half-sent by a failure or a cancel would
// garble the requests after it.
std::size_t writeRoom(LIBSSH2_CHANNEL* channel) {
    unsigned long window = libssh2_channel_window_write_ex(channel, nullptr);
    constexpr std::size_t whole = kWriteRequestData + kWriteRequestOverhead;
    std::size_t rest = window % whole;
    return window / whole * kWriteRequestData + (rest > kWriteRequestOverhead ? rest - kWriteRequestOverhead : 0);
}

}  // namespace

Status SftpSession::download(const std::string& remote, ByteSink& sink, const Progress& progress) {
    std::lock_guard lock(mu_);
    if (!sftp_) return fail(sessionText(LIBSSH2_ERROR_SOCKET_DISCONNECT, "session closed"));
    auto file = File::open(ssh_, sftp_, remote, LIBSSH2_FXF_READ, 0644, LIBSSH2_SFTP_OPENFILE);
    if (!file) return fail(remote + ": " + file.error());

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
                ssize_t n = libssh2_sftp_read(file->get(), reinterpret_cast<char*>(batch.data()), batch.size());
                if (n == LIBSSH2_ERROR_EAGAIN) {
                    if (auto ok = wait(); !ok) return fail(std::move(ok.error()));
                    continue;
                }
                if (n < 0) return fail(error(static_cast<int>(n)));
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
        end = copyChunks(read, write, progress);
    }
    // Closing also drops the answers to reads still in flight. A failed close
    // of a file we only read loses nothing.
    file->close();
    if (!end) return fail(std::move(end.error()));
    if (*end == CopyEnd::Cancelled) return fail(kCancelled);
    return {};
}

Status SftpSession::upload(ByteSource& source, const std::string& remote, const Progress& progress) {
    std::lock_guard lock(mu_);
    if (!sftp_) return fail(sessionText(LIBSSH2_ERROR_SOCKET_DISCONNECT, "session closed"));
    // The open is one request and its answer: a measure of the round trip,
    // which decides how much must be in flight to keep the link busy.
    const auto opening = Clock::now();
    auto file = File::open(ssh_, sftp_, remote, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644,
                           LIBSSH2_SFTP_OPENFILE);
    if (!file) return fail(remote + ": " + file.error());
    const std::size_t window = Clock::now() - opening < kShortRoundTrip ? kShortLinkWriteWindow : kWriteWindow;
    LIBSSH2_CHANNEL* channel = libssh2_sftp_get_channel(sftp_);

    // libssh2 turns the data past what it was given before into write
    // requests, sends what the channel window allows, and returns how much
    // the server has acknowledged; the unacknowledged rest must be passed
    // again, unchanged, at the front of the next call. So the buffer holds a
    // sliding window of at most `window` unacknowledged bytes, plus room
    // to slide before the data is moved back to the start: half the window,
    // so each byte is moved about twice on its way through.
    std::vector<std::byte> buf(window + window / 2);
    std::size_t start = 0;    // first unacknowledged byte in buf
    std::size_t pending = 0;  // bytes read from the source and not yet acknowledged
    std::size_t offered = 0;  // of those, the bytes already handed to libssh2
    bool sourceDone = false;
    bool mayOffer = true;            // the last call did not stop half-way through a send
    std::deque<std::size_t> chunks;  // sizes of the chunks read, in order, not yet reported
    std::size_t acked = 0;           // acknowledged bytes of chunks[0] so far
    // Once the transfer is to stop early (a cancel, an unreadable source), the
    // requests already sent are seen through before the handle is closed:
    // closing under a request still in the sending would garble the channel.
    std::optional<std::string> stop;

    {
        NonBlocking nonBlocking(ssh_);
        SocketWait wait(ssh_, socket_.fd());
        while (true) {
            while (!stop && !sourceDone && pending + kChunkSize <= window) {
                if (start + pending + kChunkSize > buf.size()) {
                    std::memmove(buf.data(), buf.data() + start, pending);
                    start = 0;
                }
                auto got = source.read(std::span(buf.data() + start + pending, kChunkSize));
                if (!got) {
                    stop = std::move(got.error());
                } else if (*got == 0) {
                    sourceDone = true;
                } else {
                    pending += *got;
                    chunks.push_back(*got);
                }
            }
            if (stop) pending = offered;  // what was never handed over is dropped
            if (pending == 0) break;

            if (mayOffer && !stop) {
                std::size_t room = writeRoom(channel);
                // With nothing in flight, one request goes in regardless: the
                // call that fails to send it also reads the window adjustment
                // that will let it through.
                if (offered == 0 && room == 0) room = kWriteRequestData;
                offered = std::min(pending, offered + room);
            }
            ssize_t n = libssh2_sftp_write(file->get(), reinterpret_cast<const char*>(buf.data() + start), offered);
            mayOffer = n != LIBSSH2_ERROR_EAGAIN;
            if (n == LIBSSH2_ERROR_EAGAIN || n == 0) {
                // 0: the oldest request is still waiting for window space.
                if (auto ok = wait(); !ok) {
                    if (stop) break;
                    return fail(std::move(ok.error()));
                }
                continue;
            }
            // Never count unacknowledged data as written: libssh2 has dropped
            // the requests behind a refused one.
            if (n < 0) {
                if (stop) break;
                return fail(error(static_cast<int>(n)));
            }
            wait.moved();
            start += static_cast<std::size_t>(n);
            pending -= static_cast<std::size_t>(n);
            offered -= static_cast<std::size_t>(n);
            if (stop) continue;
            acked += static_cast<std::size_t>(n);
            while (!chunks.empty() && acked >= chunks.front()) {
                std::size_t size = chunks.front();
                acked -= size;
                chunks.pop_front();
                if (progress && !progress(size)) {
                    stop = kCancelled;
                    break;
                }
            }
        }
    }
    if (stop) {
        file->close();
        if (*stop == kCancelled) libssh2_sftp_unlink_ex(sftp_, remote.data(), static_cast<unsigned>(remote.size()));
        return fail(std::move(*stop));
    }
    // The server's answer to the close is the last word on the file (a
    // deferred write error shows up here), so it is not ignored.
    if (int rc = file->close(); rc != 0) return fail(error(rc));
    return {};
}

}  // namespace vt::sftp
