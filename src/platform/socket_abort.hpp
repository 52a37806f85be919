#pragma once
// A switch that stops every socket of one connection at once, from any
// thread: disconnect and shutdown use it so a silent server never keeps a
// thread waiting. The waits then see the sockets end and fail as they would
// on a connection the peer dropped.
#include <memory>
#include <mutex>
#include <set>

namespace vt::platform {

class SocketAbort {
public:
    // Tracks a socket until forget(). When the switch was already thrown the
    // socket is shut at once and false is returned.
    bool watch(int fd);
    // Must come before the socket is closed, so a later abort can never shut
    // an unrelated socket that was given the same number.
    void forget(int fd);
    // Shuts every tracked socket for reading and writing; sockets watched
    // afterwards are shut as they come.
    void abort();
    bool aborted() const;

private:
    mutable std::mutex mutex_;
    std::set<int> fds_;
    bool aborted_ = false;
};

// Hands a switch to the sessions opened on this thread while the scope lives,
// so whoever waits for a connect can stop it; the session keeps the switch
// for its later connections.
class AbortScope {
public:
    explicit AbortScope(std::shared_ptr<SocketAbort> abort);
    ~AbortScope();
    AbortScope(const AbortScope&) = delete;
    AbortScope& operator=(const AbortScope&) = delete;

    // The switch in force on this thread, or a fresh one.
    static std::shared_ptr<SocketAbort> current();

private:
    std::shared_ptr<SocketAbort> previous_;
};

}  // namespace vt::platform
