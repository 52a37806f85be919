#pragma once
// Running a session's jobs over several worker connections at once. Each
// connection slot is a thread of its own that holds at most one connection,
// opened when the slot first gets work. Jobs start in the order given; the
// next one starts while earlier ones run as soon as a slot has nothing left
// to take, unless its target lies inside (or around) a running job's target.
// A folder job's files go to whichever slot is free, so a large file never
// holds the small ones back; so do the folders a download lists and the
// folders an upload makes.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "transfer/run_job.hpp"
#include "transfer/transfer_queue.hpp"
#include "transfer/tree_walk.hpp"

namespace vt {

class ParallelRunner {
public:
    // `open` is called on the slot threads. `connections` is at least 1.
    ParallelRunner(EventSink& events, SessionOpener open, unsigned connections);
    ~ParallelRunner();
    ParallelRunner(const ParallelRunner&) = delete;
    ParallelRunner& operator=(const ParallelRunner&) = delete;

    // Waits until the job may start, then starts it and returns; the job's
    // events follow from the slots. A job cancelled before it starts, or met
    // after stop(), ends "cancelled" here without connecting.
    void start(TransferJob job);
    // Waits for every started job to end, closes the connections (with the
    // goodbye unless stopped) and ends the slots.
    void finish();
    // Cancels every running job and lets start() return at once.
    void stop();

    // How many connections the session may use now: lowered when the server
    // refuses one more.
    unsigned connections() const;

private:
    struct Running;
    struct Unit;

    void slotMain();
    bool takeUnit(Unit& unit);  // under mutex_
    void runUnit(Unit& unit, std::unique_ptr<RemoteSession>& connection);
    std::optional<Error> listFolder(Running& r, const RemoteFolder& folder, RemoteSession& session);
    void endUnit(Unit& unit, std::optional<Error> failure);
    bool mayStart(const TransferJob& job) const;  // under mutex_
    bool workWaiting() const;                     // under mutex_
    void settle(const std::shared_ptr<Running>& job);
    // Opens this idle slot's connection ahead of a folder job's work. Called
    // and returns under mutex_; Refused: the slot is to end.
    enum class WarmUp { None, Opened, Refused };
    WarmUp warmUp(std::unique_lock<std::mutex>& lock, std::unique_ptr<RemoteSession>& connection);
    void logRefusal(std::uint64_t job, std::string why, unsigned left);
    Result<std::unique_ptr<RemoteSession>> openConnection();  // open_, exceptions as failures

    EventSink& events_;
    SessionOpener open_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Running>> running_;  // in the order started
    unsigned limit_;
    unsigned busy_ = 0;       // slots working on a unit
    unsigned connected_ = 0;  // slots holding a connection
    unsigned warming_ = 0;    // slots opening one ahead of work
    bool finishing_ = false;
    bool stopping_ = false;
    std::vector<std::thread> slots_;
};

}  // namespace vt
