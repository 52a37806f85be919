#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/socket_abort.hpp"
#include "transfer/job_channel.hpp"
#include "transfer/parallel_runner.hpp"
#include "transfer/transfer_event.hpp"
#include "transfer/transfer_worker.hpp"

namespace vt {
namespace {

class TransferWorker final : public SessionThread {
public:
    TransferWorker(std::shared_ptr<JobChannel> channel, EventSink& events, SessionOpener open,
                   std::function<void()> onExit, unsigned connections)
        : channel_(std::move(channel)),
          events_(events),
          open_(std::move(open)),
          onExit_(std::move(onExit)),
          connections_(connections) {}

    ~TransferWorker() override {
        if (thread_.joinable()) thread_.detach();
    }

    void startThread(std::shared_ptr<TransferWorker> self, bool detached) {
        // A detached worker keeps itself alive; a kept one is kept by its keeper.
        thread_ = std::thread([this, self = detached ? std::move(self) : nullptr] { main(); });
        if (detached) thread_.detach();
    }

    void stop() override {
        stopping_ = true;
        {
            std::lock_guard lock(mutex_);
            if (running_) running_->store(true);
            if (runner_) runner_->stop();
        }
        abort_->abort();
        channel_->closeSending();
    }

    void join() override {
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    bool finished() const override { return finished_; }

private:
    void main() {
        std::unique_ptr<RemoteSession> connection;
        // Connections are opened under the worker's switch, so stop() can
        // end a connect to a silent server as well as a stalled copy.
        SessionOpener open = [this] {
            platform::AbortScope scope(abort_);
            return open_();
        };
        try {
            if (connections_ > 1) {
                runParallel(open);
            } else {
                while (auto job = channel_->receive()) {
                    // A job cancelled while it waited never connects; at shutdown
                    // every job still queued ends so.
                    if (stopping_ || (job->cancel && job->cancel->load())) {
                        emitTransfer(events_, TransferEvent::bare(job->id, TransferState::Cancelled));
                        continue;
                    }
                    setRunning(job->cancel);
                    runJob(*job, connection, open, events_);
                    setRunning(nullptr);
                }
                if (connection && !stopping_) connection->close();
            }
        } catch (...) {
            // The worker cannot go on; later jobs are refused instead of waiting
            // forever in a queue nobody reads.
            channel_->closeReceiving();
        }
        connection.reset();
        if (onExit_) onExit_();
        finished_ = true;
    }

    // Several connections: jobs overlap and a folder's files are spread.
    void runParallel(const SessionOpener& open) {
        ParallelRunner runner(events_, open, connections_);
        {
            std::lock_guard lock(mutex_);
            runner_ = &runner;
            if (stopping_) runner.stop();
        }
        struct Forget {
            TransferWorker& w;
            ~Forget() {
                std::lock_guard lock(w.mutex_);
                w.runner_ = nullptr;
            }
        } forget{*this};
        while (auto job = channel_->receive()) {
            if (stopping_ || (job->cancel && job->cancel->load())) {
                emitTransfer(events_, TransferEvent::bare(job->id, TransferState::Cancelled));
                continue;
            }
            runner.start(std::move(*job));
        }
        runner.finish();
    }

    void setRunning(std::shared_ptr<std::atomic<bool>> flag) {
        std::lock_guard lock(mutex_);
        running_ = std::move(flag);
        // A stop that came before the job took its place still cancels it.
        if (running_ && stopping_) running_->store(true);
    }

    std::shared_ptr<JobChannel> channel_;
    EventSink& events_;
    SessionOpener open_;
    std::function<void()> onExit_;
    std::shared_ptr<platform::SocketAbort> abort_ = std::make_shared<platform::SocketAbort>();
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    std::shared_ptr<std::atomic<bool>> running_;  // the running job's cancel flag
    ParallelRunner* runner_ = nullptr;            // while jobs run over several connections
    unsigned connections_;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<JobSender> startTransferWorkerWith(EventSink& events, SessionOpener open,
                                                   std::function<void()> onExit, SessionThreads* keeper,
                                                   unsigned connections) {
    auto channel = std::make_shared<JobChannel>();
    auto worker =
        std::make_shared<TransferWorker>(channel, events, std::move(open), std::move(onExit), connections);
    try {
        worker->startThread(worker, keeper == nullptr);
    } catch (const std::system_error&) {
        channel->closeReceiving();
        return std::make_shared<ChannelSender>(std::move(channel));
    }
    if (keeper) keeper->keep(std::move(worker));
    return std::make_shared<ChannelSender>(std::move(channel));
}

}  // namespace vt
