#pragma once
// The job queue of one session: unbounded, first in first out, any number of
// producers and exactly one consumer (the session's worker thread).
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "transfer/transfer_queue.hpp"

namespace vt {

class JobChannel {
public:
    // False once the receiving side is gone; the job is dropped then.
    bool push(TransferJob job);
    // The next job; nothing once the queue is empty and no sender is left.
    std::optional<TransferJob> receive();
    // The sender went away: the receiver drains what is queued, then ends.
    void closeSending();
    // The receiver went away: queued jobs are dropped, later pushes fail.
    void closeReceiving();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TransferJob> jobs_;
    bool sendersGone_ = false;
    bool receiverGone_ = false;
};

// The one sending end that a session entry keeps. It closes the sending side
// when the last shared reference to it is released.
class ChannelSender final : public JobSender {
public:
    explicit ChannelSender(std::shared_ptr<JobChannel> channel) : channel_(std::move(channel)) {}
    ~ChannelSender() override { channel_->closeSending(); }
    ChannelSender(const ChannelSender&) = delete;
    ChannelSender& operator=(const ChannelSender&) = delete;

    bool send(TransferJob job) override { return channel_->push(std::move(job)); }

private:
    std::shared_ptr<JobChannel> channel_;
};

}  // namespace vt
