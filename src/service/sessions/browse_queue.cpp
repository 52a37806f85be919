#include "service/sessions/browse_queue.hpp"

namespace vt::sessions {

std::shared_ptr<BrowseQueue> BrowseQueue::start(std::shared_ptr<platform::SocketAbort> abort) {
    std::shared_ptr<BrowseQueue> queue(new BrowseQueue(std::move(abort)));
    // The thread uses the queue through a plain pointer: whoever keeps the
    // queue (the application's session threads) joins it before letting go.
    queue->thread_ = std::thread([q = queue.get()] { q->loop(); });
    return queue;
}

BrowseQueue::~BrowseQueue() {
    if (!thread_.joinable()) return;
    stop();
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void BrowseQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            tasks_.push_back(std::move(task));
            ready_.notify_one();
            return;
        }
    }
    if (Answer answer = task(false)) answer();
}

void BrowseQueue::close(std::function<void()> last) {
    bool busy;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        last_ = std::move(last);
        busy = running_;
    }
    ready_.notify_one();
    // An idle connection is left alone, so `last` can still say goodbye.
    if (busy) abort_->abort();
}

void BrowseQueue::stop() {
    close({});
    abort_->abort();
}

void BrowseQueue::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void BrowseQueue::loop() {
    while (true) {
        Task task;
        bool run = false;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return closed_ || !tasks_.empty(); });
            if (tasks_.empty()) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            run = !closed_;
            running_ = true;
        }
        Answer answer = task(run);
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        if (answer) answer();
    }
    std::function<void()> last;
    {
        std::lock_guard lock(mutex_);
        last.swap(last_);
    }
    if (last) last();
    finished_ = true;
}

}  // namespace vt::sessions
