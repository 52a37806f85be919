#pragma once
// Every thread that works for a session, owned in one place: each session's
// browse queue, its transfer worker (which outlives the session's registry
// entry: a disconnected session still finishes its transfers) and each
// connect in progress. At shutdown they are all stopped and joined before
// the event sinks they emit into are destroyed.
#include <memory>
#include <mutex>
#include <vector>

namespace vt {

class SessionThread {
public:
    virtual ~SessionThread() = default;
    // Asks the thread to end soon: running work is cancelled and its socket
    // waits are cut short. Callable from any thread, more than once.
    virtual void stop() = 0;
    virtual void join() = 0;
    // True once the thread has run its last line, so join() returns at once.
    virtual bool finished() const = 0;
};

class SessionThreads {
public:
    // Keeps a running thread until shutdown; threads that have ended are
    // joined and let go on the way. Once stopAll() has begun, the thread is
    // stopped and joined here instead.
    void keep(std::shared_ptr<SessionThread> thread);
    // Stops every thread kept, then joins them all. Idempotent.
    void stopAll();
    bool stopping() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SessionThread>> threads_;
    bool stopping_ = false;
};

}  // namespace vt
