/*
 * Collects the transfer events a job emits and lets a test block until that job ends. Jobs reach
 * the collector either through a worker the harness starts directly or through commands sent to a
 * dispatcher. Emitting threads append under a mutex and wake waiters, which search the stored
 * events by job id. A directory lister gives sorted trees to compare afterwards.
 */
#include "transfer/recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "service/commands/registrars.hpp"
#include "service/sessions/registry.hpp"

namespace vt::test {

void Recorder::emit(const std::string& name, const Json& payload) {
    if (name != "transfer") return;
    // Runs before the event is stored and without the lock, so the callback may read the recorder
    // or cause further events without deadlocking.
    if (onEvent) onEvent(payload);
    {
        std::lock_guard lock(mutex_);
        events_.push_back(payload);
    }
    changed_.notify_all();
}

std::vector<Json> Recorder::of(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const Json& e : events_)
        if (e["id"] == id) out.push_back(e);
    return out;
}

Json Recorder::waitFinal(std::uint64_t id, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    Json found;
    // The search starts from the first stored event, so a job that ended before this call is found
    // at once. On timeout the result stays null.
    changed_.wait_for(lock, timeout, [&] {
        for (const Json& e : events_)
            if (e["id"] == id && e["state"] != "queued" && e["state"] != "active") {
                found = e;
                return true;
            }
        return false;
    });
    return found;
}

std::size_t Recorder::count() {
    std::lock_guard lock(mutex_);
    return events_.size();
}

WorkerHarness::WorkerHarness(SessionOpener open, unsigned connections)
    : sender_(startTransferWorkerWith(
          events, std::move(open), [exited = exited_] { exited->set_value(); }, nullptr, connections)) {}

WorkerHarness::~WorkerHarness() { finish(); }

WorkerHarness::Queued WorkerHarness::send(Direction d, std::string local, std::string remote, bool isDir,
                                          std::shared_ptr<std::atomic<bool>> cancel) {
    // A caller's own flag is shared with the job, so setting it later can cancel mid-run.
    Queued q{nextId_++, cancel ? std::move(cancel) : std::make_shared<std::atomic<bool>>(false)};
    // The usual number of tries after a dropped link, without the pauses.
    static const auto quickRetries = std::make_shared<const RetryPolicy>(
        RetryPolicy{.pause = [](std::chrono::milliseconds) { return true; }});
    EXPECT_TRUE(sender_->send({q.id, d, std::move(local), std::move(remote), isDir, q.cancel, quickRetries}));
    return q;
}

Json WorkerHarness::run(Direction d, std::string local, std::string remote, bool isDir) {
    return events.waitFinal(send(d, std::move(local), std::move(remote), isDir).id);
}

bool WorkerHarness::finish(std::chrono::seconds timeout) {
    // Gives up the sender before waiting for the worker's exit callback; send() must not follow. A
    // repeated call, as from the destructor, is harmless.
    sender_.reset();
    return exitedFuture_.wait_for(timeout) == std::future_status::ready;
}

CommandHost::CommandHost() {
    sessions::registerCommands(dispatcher, openSession);
    registerTransferCommands(dispatcher);
}

Reply CommandHost::call(const std::string& name, Json args) {
    auto reply = std::make_shared<std::promise<Reply>>();
    dispatcher.call(name, std::move(args), [reply](Reply r) { reply->set_value(std::move(r)); });
    // Blocks without a timeout until the reply callback has run.
    return reply->get_future().get();
}

std::vector<std::string> treeOf(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(std::filesystem::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    // Directory iteration order is unspecified; sorting lets two trees compare equal.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vt::test
