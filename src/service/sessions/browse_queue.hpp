#pragma once
// The queue of one session's remote commands: they run one after another on
// a thread of the session's own, so a slow or silent server holds that thread
// and no shared one.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/session_threads.hpp"
#include "platform/socket_abort.hpp"

namespace vt::sessions {

class BrowseQueue final : public SessionThread {
public:
    // Called with true to do its work, or with false when the session is gone
    // before its turn came. Returns the answer to its caller, which is given
    // once the queue counts as idle again: a disconnect sent on that answer
    // then finds nothing running and still says goodbye.
    using Answer = std::function<void()>;
    using Task = std::function<Answer(bool run)>;

    // `abort` is the switch of the session's browse connection. Throws
    // std::system_error when no thread can be started.
    static std::shared_ptr<BrowseQueue> start(std::shared_ptr<platform::SocketAbort> abort);
    ~BrowseQueue() override;

    void post(Task task);
    // Ends the queue: a running command has its sockets shut, so it fails as
    // on a dropped connection; waiting tasks are answered without running;
    // then `last` runs on the queue's thread and the thread ends.
    void close(std::function<void()> last);

    // close() that also cuts `last` short.
    void stop() override;
    void join() override;
    bool finished() const override { return finished_; }

private:
    explicit BrowseQueue(std::shared_ptr<platform::SocketAbort> abort) : abort_(std::move(abort)) {}
    void loop();

    std::shared_ptr<platform::SocketAbort> abort_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    std::function<void()> last_;
    bool closed_ = false;
    bool running_ = false;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace vt::sessions
