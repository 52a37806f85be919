// enqueue_transfer and cancel_transfer through the dispatcher, with workers
// that run over the in-process server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>

#include "service/commands/registrars.hpp"
#include "service/dispatcher.hpp"
#include "service/sessions/session_entry.hpp"
#include "support/server_process.hpp"
#include "transfer/fake_server.hpp"
#include "transfer/job_channel.hpp"
#include "transfer/recorder.hpp"

namespace vt::test {
namespace {
namespace fs = std::filesystem;

// Builds the full event object, with each unused key present as null, because the tests compare
// whole events for equality. message and skipped are fixed at null, so an event that carries an
// error text never matches.
Json event(std::uint64_t id, const char* state, std::uint64_t transferred = 0, Json total = nullptr,
           Json current = nullptr) {
    return Json{{"id", id},           {"state", state},     {"transferred", transferred}, {"total", total},
                {"current", current}, {"message", nullptr}, {"skipped", nullptr}};
}

// Runs the commands against workers that copy to and from a folder under tmp. Dropping a session's
// entry lets its worker run out of jobs and end; TearDown relies on this and waits until running
// is back at 0. The members that workers or the dispatcher refer to are declared before their
// users, so they are destroyed after them.
class TransferCommands : public ::testing::Test {
protected:
    TempDir tmp{"vt-transfer-cmd"};
    FakeServer server{tmp.path() / "server"};
    Recorder events;
    AppState state;
    // The executor runs each function at once on the calling thread, which lets call() read the
    // reply as soon as the dispatcher returns.
    Dispatcher dispatcher{state, events, [](std::function<void()> f) { f(); }, 1};
    // Guards running, which worker threads lower as they exit.
    std::mutex mutex;
    std::condition_variable exited;
    int running = 0;

    void SetUp() override {
        fs::create_directories(tmp.path() / "server");
        registerTransferCommands(dispatcher);
    }
    // Every worker must be gone before the recorder it reports to.
    void TearDown() override {
        (**state.sessions.lock()).clear();
        // The registry is cleared before this wait because a worker whose sender is still held
        // would not exit, and the wait would time out.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(exited.wait_for(lock, std::chrono::seconds(60), [&] { return running == 0; }));
    }

    // What connect does: a number, a worker, an entry in the registry.
    std::string addSession() {
        auto entry = std::make_shared<SessionEntry>();
        {
            // Counted before the worker starts; otherwise a worker that exits at once could lower
            // the count first.
            std::lock_guard lock(mutex);
            ++running;
        }
        // Notifying while the lock is held keeps a waiting TearDown from returning, and the
        // condition variable from being destroyed, until notify_all is done.
        entry->jobs = startTransferWorkerWith(events, server.opener(), [this] {
            std::lock_guard lock(mutex);
            --running;
            exited.notify_all();
        });
        // Sessions draw on the same counter as transfers, so a first session is "s1" and the first
        // job after it gets 2.
        std::string id = "s" + std::to_string(state.takeId());
        (**state.sessions.lock())[id] = entry;
        return id;
    }
    // Removes the registry's reference to the entry; jobs already queued still run to their end.
    void disconnect(const std::string& id) { (**state.sessions.lock()).erase(id); }

    // The starting value makes a command that never answers show up as a failed reply instead of
    // passing unnoticed.
    Reply call(const std::string& name, Json args) {
        Reply reply = fail("no reply");
        EXPECT_TRUE(dispatcher.call(name, std::move(args), [&](Reply r) { reply = std::move(r); }));
        return reply;
    }
    // Sends no resume key, which the command accepts as optional.
    Reply enqueue(const std::string& session, const std::string& remote, const std::string& local,
                  const char* direction = "download", bool isDir = false) {
        return call("enqueue_transfer", {{"sessionId", session},
                                         {"direction", direction},
                                         {"localPath", local},
                                         {"remotePath", remote},
                                         {"isDir", isDir}});
    }
    std::string local(const std::string& rel) { return (tmp.path() / rel).string(); }
    std::size_t cancelFlagCount() { return (**state.cancelFlags.lock()).size(); }
};

// Traces the counter: s1 takes 1, its jobs 2 and 3, the refused enqueue nothing, s4 takes 4 and
// its job 5.
TEST_F(TransferCommands, IdsComeFromTheOneCounterAndUnknownSessionsUseNone) {
    writeFile(tmp.path() / "server/f.txt", "f");
    const std::string s1 = addSession();
    EXPECT_EQ(s1, "s1");
    EXPECT_EQ(enqueue(s1, "/f.txt", local("a")).value(), 2);
    EXPECT_EQ(enqueue(s1, "/f.txt", local("b")).value(), 3);
    EXPECT_EQ(enqueue("s9", "/f.txt", local("c")).error().message, "Not connected");
    const std::string s4 = addSession();
    EXPECT_EQ(s4, "s4") << "a failed enqueue uses up no number";
    EXPECT_EQ(enqueue(s4, "/f.txt", local("d")).value(), 5);
    for (std::uint64_t id : {2, 3, 5}) {
        EXPECT_EQ(events.waitFinal(id)["state"], "done");
        EXPECT_EQ(events.of(id).front(), event(id, "queued")) << "\"queued\" comes first";
    }
    // Each of the three one-byte copies sends four events: queued, active, active with size and
    // path, done.
    EXPECT_EQ(events.count(), 3u * 4) << "nothing was sent for the unknown session";
}

// A copy that ends within 100 ms sends no progress event, so the list is exact: 1 << 20 bytes
// appear as 1048576, first as the total alone and then as both transferred and total.
TEST_F(TransferCommands, QuickMegabyteFileGivesTheExactSequence) {
    writeFile(tmp.path() / "server/one.bin", std::string(1 << 20, 'x'));
    const std::string s = addSession();
    const auto start = std::chrono::steady_clock::now();
    const auto id = enqueue(s, "/one.bin", local("one.bin")).value().get<std::uint64_t>();
    events.waitFinal(id);
    // The clock started before the enqueue, so the measured time covers the whole copy and can
    // only overstate it.
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100))
        GTEST_SKIP() << "copy slower than 100 ms here; a progress event is then rightly sent";
    EXPECT_EQ(events.of(id), (std::vector<Json>{event(id, "queued"), event(id, "active"),
                                                event(id, "active", 0, 1048576, "/one.bin"),
                                                event(id, "done", 1048576, 1048576)}));
}

TEST_F(TransferCommands, ArgumentErrorsComeFirstAndUseNoNumber) {
    // The session is real, so a refused call can be put down to the one argument that was changed.
    const std::string s = addSession();
    Json good{{"sessionId", s},
              {"direction", "upload"},
              {"localPath", "/l"},
              {"remotePath", "/r"},
              {"isDir", false}};
    struct Case {
        const char* name;
        const char* key;
        Json value;  // null: the key is left out
        std::string command = "enqueue_transfer";
    } cases[] = {
        {"missing session", "sessionId", nullptr},       {"direction in upper case", "direction", "UPLOAD"},
        {"direction not a string", "direction", 1},      {"missing local path", "localPath", nullptr},
        {"isDir as a string", "isDir", "yes"},           {"negative id", "id", -1, "cancel_transfer"},
        {"fractional id", "id", 1.5, "cancel_transfer"}, {"missing id", "id", nullptr, "cancel_transfer"},
        {"resume as a string", "resume", "yes"},
    };
    for (const auto& c : cases) {
        // The cancel cases start from an empty object. For "missing id" the erase then finds
        // nothing to remove and the call goes out with no arguments.
        Json args = c.command == "enqueue_transfer" ? good : Json::object();
        if (c.value.is_null())
            args.erase(c.key);
        else
            args[c.key] = c.value;
        Reply r = call(c.command, args);
        ASSERT_FALSE(r) << c.name;
        // Only the part naming the key and the command is compared, for example "invalid args `id`
        // for command `cancel_transfer`: "; the reason after it is free to vary.
        const std::string prefix =
            std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
        EXPECT_TRUE(r.error().message.starts_with(prefix)) << c.name << ": " << r.error().message;
    }
    // Every value here is valid by itself; it is isDir together with resume that is refused, and
    // the error names resume.
    Json folder = good;
    folder["isDir"] = true;
    folder["resume"] = true;
    Reply r = call("enqueue_transfer", folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "invalid args `resume` for command `enqueue_transfer`: a folder cannot be resumed");
    EXPECT_EQ(events.count(), 0u);
    // The session took 1, so getting 2 here proves that none of the refused calls used a number.
    EXPECT_EQ(state.takeId(), 2u);
}

TEST_F(TransferCommands, CancelRaisesTheFlagAndForgetsEndedJobs) {
    writeFile(tmp.path() / "server/slow.bin", std::string(400000, 's'));
    std::promise<void> release, entered;
    auto released = release.get_future().share();
    // The hook runs for every chunk, and setting a promise twice throws, so only the first chunk
    // may report. The shared future can be waited on again by later chunks.
    std::once_flag once;
    server.onChunk = [&](const std::string&) {
        std::call_once(once, [&] { entered.set_value(); });
        released.wait();
    };
    const std::string s = addSession();
    const auto running = enqueue(s, "/slow.bin", local("slow.bin")).value().get<std::uint64_t>();
    // From here the first job is known to be inside its first chunk, so the second one must still
    // be queued when it is cancelled.
    entered.get_future().wait();
    const auto queued = enqueue(s, "/slow.bin", local("queued.bin")).value().get<std::uint64_t>();
    EXPECT_EQ(call("cancel_transfer", {{"id", queued}}).value(), nullptr);
    EXPECT_EQ(call("cancel_transfer", {{"id", running}}).value(), nullptr);
    EXPECT_EQ(call("cancel_transfer", {{"id", 999}}).value(), nullptr) << "never issued";
    EXPECT_EQ(call("cancel_transfer", {{"id", 1}}).value(), nullptr) << "a session's number";
    // The flags are raised while the copy is held; it sees its own only after this lets the chunk
    // go on.
    release.set_value();
    EXPECT_EQ(events.waitFinal(running)["state"], "cancelled");
    EXPECT_EQ(events.waitFinal(queued), event(queued, "cancelled"));
    // No "active" in between: a job cancelled while queued is never started.
    EXPECT_EQ(events.of(queued).size(), 2u) << "queued, then one cancelled";
    EXPECT_FALSE(fs::exists(local("slow.bin")));
    EXPECT_FALSE(fs::exists(local("queued.bin")));

    // Once the worker has let go of the ended jobs, their flags go too.
    for (int i = 0; i < 100 && cancelFlagCount() > 0; ++i) {
        // The worker may hold a job briefly after its final event, so the cancel is repeated, up
        // to 100 times 10 ms apart. It is the call itself that clears out flags of ended jobs, and
        // cancelling an ended job still answers null.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(call("cancel_transfer", {{"id", running}}).value(), nullptr);
    }
    EXPECT_EQ(cancelFlagCount(), 0u);
    // The job cancelled in the queue needed no connection of its own.
    EXPECT_EQ(server.opens, 1);
}

TEST_F(TransferCommands, DisconnectLetsQueuedJobsFinish) {
    writeFile(tmp.path() / "server/a.bin", std::string(200000, 'a'));
    std::promise<void> release;
    auto released = release.get_future().share();
    // Holds the first copy, so the disconnect happens with one job running and one still queued.
    server.onChunk = [&](const std::string&) { released.wait(); };
    const std::string s = addSession();
    const auto a = enqueue(s, "/a.bin", local("a.bin")).value().get<std::uint64_t>();
    const auto b = enqueue(s, "/a.bin", local("b.bin")).value().get<std::uint64_t>();
    disconnect(s);
    // The session is looked up in the registry, so new jobs are refused at once although the
    // worker is still busy.
    EXPECT_EQ(enqueue(s, "/a.bin", local("c.bin")).error().message, "Not connected");
    release.set_value();
    EXPECT_EQ(events.waitFinal(a)["state"], "done");
    EXPECT_EQ(events.waitFinal(b)["state"], "done");
    EXPECT_EQ(fs::file_size(local("b.bin")), 200000u);
    // The worker's exit is awaited before closes is read, since the session may still be open when
    // the last "done" arrives. One close shows that both jobs shared a connection.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(exited.wait_for(lock, std::chrono::seconds(30), [&] { return running == 0; }));
    EXPECT_EQ(server.closes, 1);
}

// A channel with its receiving end closed takes the place of a stopped worker. No thread is
// started, so running stays 0 and TearDown does not wait.
TEST_F(TransferCommands, StoppedWorkerRefusesJobsAfterQueued) {
    auto channel = std::make_shared<JobChannel>();
    channel->closeReceiving();
    auto entry = std::make_shared<SessionEntry>();
    entry->jobs = std::make_shared<ChannelSender>(channel);
    const std::string id = "s" + std::to_string(state.takeId());
    (**state.sessions.lock())[id] = entry;
    EXPECT_EQ(enqueue(id, "/x", local("x")).error().message, "Transfer worker stopped");
    // The session took 1, so the job is 2. "queued" goes out before the job is handed over, and
    // the refusal is told by the reply alone, with no final event.
    EXPECT_EQ(events.of(2), std::vector<Json>{event(2, "queued")});
}

}  // namespace
}  // namespace vt::test
