#pragma once
// Driving libssh2 in non-blocking mode: the session switched for the length
// of one transfer loop, and the wait on its socket between two calls.
#include <libssh2.h>

#include <algorithm>
#include <chrono>

#include "core/result.hpp"
#include "platform/folders.hpp"
#include "platform/socket_io.hpp"
#include "remote/sftp/ssh_error.hpp"

namespace vt::sftp {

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

// Waits until the socket can do what the caller needs. The session's time-out
// runs from the last moment the transfer moved, the same limit a blocking
// call has.
class SocketWait {
public:
    using Clock = std::chrono::steady_clock;

    SocketWait(LIBSSH2_SESSION* ssh, int fd) : ssh_(ssh), fd_(fd), limit_(libssh2_session_get_timeout(ssh)) {
        moved();
    }

    void moved() { since_ = Clock::now(); }

    // Waits for what libssh2 last said it needs.
    Status operator()() const {
        int dirs = libssh2_session_block_directions(ssh_);
        unsigned events = 0;
        if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) events |= platform::kReadable;
        if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= platform::kWritable;
        return wait(events);
    }

    // Waits for the socket to become readable or writable (platform::kReadable,
    // platform::kWritable).
    Status wait(unsigned events) const {
        int wait = -1;
        if (limit_ > 0) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since_).count();
            if (spent >= limit_) return timedOut();
            wait = static_cast<int>(limit_ - spent);
        }
        // libssh2 names no direction when it waits for nothing in particular;
        // look again soon rather than sleep on a socket that may stay quiet.
        if (events == 0) {
            events = platform::kReadable;
            wait = wait < 0 ? 10 : std::min(wait, 10);
        }
        auto ready = platform::waitSocket(fd_, events, wait);
        if (!ready)
            return fail(sessionText(LIBSSH2_ERROR_SOCKET_RECV, platform::systemErrorText(ready.error())));
        if (!*ready && limit_ > 0 && Clock::now() - since_ >= std::chrono::milliseconds(limit_))
            return timedOut();
        return {};
    }

private:
    static Status timedOut() {
        return fail(sessionText(LIBSSH2_ERROR_TIMEOUT, "Timed out waiting on socket"));
    }

    LIBSSH2_SESSION* ssh_;
    int fd_;
    long limit_;
    Clock::time_point since_;
};

}  // namespace vt::sftp
