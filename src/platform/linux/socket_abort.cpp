#include "platform/socket_abort.hpp"

#include <sys/socket.h>

#include <utility>

namespace vt::platform {

bool SocketAbort::watch(int fd) {
    std::lock_guard lock(mutex_);
    if (aborted_) {
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    fds_.insert(fd);
    return true;
}

void SocketAbort::forget(int fd) {
    std::lock_guard lock(mutex_);
    fds_.erase(fd);
}

void SocketAbort::abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    // shutdown() wakes a thread blocked in poll() or recv() on the socket;
    // close() from here would not, and could free the number for reuse.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

bool SocketAbort::aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}

namespace {
thread_local std::shared_ptr<SocketAbort> tCurrent;
}

AbortScope::AbortScope(std::shared_ptr<SocketAbort> abort)
    : previous_(std::exchange(tCurrent, std::move(abort))) {}

AbortScope::~AbortScope() { tCurrent = std::move(previous_); }

std::shared_ptr<SocketAbort> AbortScope::current() {
    return tCurrent ? tCurrent : std::make_shared<SocketAbort>();
}

}  // namespace vt::platform
