#pragma once
// Drives a transfer worker the way the session registry does and records the
// `transfer` events it sends.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "service/app_state.hpp"
#include "service/dispatcher.hpp"
#include "transfer/transfer_queue.hpp"
#include "transfer/transfer_worker.hpp"

namespace vt::test {

class Recorder final : public EventSink {
public:
    void emit(const std::string& name, const Json& payload) override;
    // Every payload for the job, in the order sent.
    std::vector<Json> of(std::uint64_t id);
    // The job's final event ("done", "error" or "cancelled"); a null Json
    // after the time-out.
    Json waitFinal(std::uint64_t id, std::chrono::seconds timeout = std::chrono::seconds(60));
    std::size_t count();
    // Runs on the emitting thread before the event is recorded, so a test can
    // act at an exact point of a job (set before the first job starts).
    std::function<void(const Json&)> onEvent;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> events_;
};

// One session's worker, fed like enqueue_transfer feeds it (the "queued"
// event is left to that command). Destruction drops the sender and waits for
// the worker to end, so the recorder outlives it.
class WorkerHarness {
public:
    // `connections` as the connect command's simultaneousTransfers.
    explicit WorkerHarness(SessionOpener open, unsigned connections = 1);
    ~WorkerHarness();

    struct Queued {
        std::uint64_t id;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    // `cancel` lets a test hold the job's flag before the worker can see the job.
    Queued send(Direction d, std::string local, std::string remote, bool isDir,
                std::shared_ptr<std::atomic<bool>> cancel = nullptr);
    // Sends a job and waits for its final event.
    Json run(Direction d, std::string local, std::string remote, bool isDir);
    // Drops the sender and waits (bounded) until the worker thread has ended.
    bool finish(std::chrono::seconds timeout = std::chrono::seconds(60));

    Recorder events;

private:
    std::shared_ptr<std::promise<void>> exited_ = std::make_shared<std::promise<void>>();
    std::future<void> exitedFuture_ = exited_->get_future();
    std::shared_ptr<JobSender> sender_;  // last: the worker's exit hook uses the promise
    std::uint64_t nextId_ = 1;
};

// The host as the window runs it, minus the window: the session and transfer
// commands on a dispatcher that hands replies back at once.
class CommandHost {
public:
    CommandHost();
    // Calls a command and waits for its reply.
    Reply call(const std::string& name, Json args);

    Recorder events;
    AppState state;
    Dispatcher dispatcher{state, events, [](std::function<void()> f) { f(); }, 2};
};

// Every path below `dir`, relative and sorted, folders with a trailing "/".
std::vector<std::string> treeOf(const std::filesystem::path& dir);

}  // namespace vt::test
