// The dispatcher through its public API: where commands run, how replies come
// back, what a failing handler turns into, and locks left poisoned.
#include <gtest/gtest.h>

#include <thread>

#include "host_test_support.hpp"
#include "service/commands/registrars.hpp"

namespace vt {
namespace {

// Drives a Dispatcher through test::Harness, whose hand-back runs inline and counts its uses, so a
// reply from a pool thread reaches the test without a main loop. Handlers are registered with
// add() and reached either through call(), which tells whether the name is known and passes the
// reply to a callback, or through run(), which blocks on a future until that reply comes. Handlers
// and callbacks capture test locals by reference, so a test has to wait for its asynchronous
// replies before those locals go out of scope.
TEST(Dispatcher, UnknownNameIsNotHandledAndNothingRuns) {
    test::Harness h;
    bool ran = false;
    h.dispatcher.add("ping", CommandKind::Sync, [&](const Json&, CommandContext&) -> Reply {
        ran = true;
        return Json("pong");
    });
    bool answered = false;
    // Matching is exact in case and spacing. The last two names fail as well, because this harness
    // has only "ping" registered.
    for (const char* name : {"Ping", "ping ", "", "connect", "local_list"})
        EXPECT_FALSE(h.dispatcher.call(name, Json::object(), [&](Reply) { answered = true; })) << name;
    EXPECT_FALSE(ran);
    // Harness::run depends on this: it turns a false return into an error instead of waiting for a
    // reply.
    EXPECT_FALSE(answered);
}

TEST(Dispatcher, SyncRunsInsideTheCallAsyncOnThePoolWithTheReplyHandedBack) {
    test::Harness h;
    std::thread::id syncThread, asyncThread;
    h.dispatcher.add("sync", CommandKind::Sync, [&](const Json& a, CommandContext&) -> Reply {
        syncThread = std::this_thread::get_id();
        return a;
    });
    h.dispatcher.add("async", CommandKind::Async, [&](const Json& a, CommandContext&) -> Reply {
        asyncThread = std::this_thread::get_id();
        return a;
    });

    std::optional<Reply> got;
    ASSERT_TRUE(h.dispatcher.call("sync", Json{{"x", 1}}, [&](Reply r) { got = std::move(r); }));
    ASSERT_TRUE(got.has_value());  // answered before call() returned
    // The first star opens the optional, the second the Reply inside it.
    EXPECT_EQ(**got, (Json{{"x", 1}}));
    EXPECT_EQ(syncThread, std::this_thread::get_id());
    // A synchronous reply bypasses the hand-back; the single asynchronous call below raises the
    // count to exactly 1.
    EXPECT_EQ(h.handedBack, 0);

    auto reply = h.run("async", Json{{"y", 2}});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, (Json{{"y", 2}}));
    EXPECT_NE(asyncThread, std::this_thread::get_id());
    EXPECT_EQ(h.handedBack, 1);
}

// The slow handler starts first but blocks until the fast reply has been recorded, so the pool
// must run two handlers at once or this test never ends.
TEST(Dispatcher, AsyncRepliesArriveInTheOrderTheyFinish) {
    test::Harness h;
    std::promise<void> secondDone;
    auto secondDoneFuture = secondDone.get_future().share();
    h.dispatcher.add("slow", CommandKind::Async, [&](const Json&, CommandContext&) -> Reply {
        secondDoneFuture.wait();
        return Json("slow");
    });
    h.dispatcher.add("fast", CommandKind::Async,
                     [&](const Json&, CommandContext&) -> Reply { return Json("fast"); });

    std::mutex m;
    std::vector<std::string> order;
    std::promise<void> bothDone;
    // Runs on pool threads, since the hand-back is inline, so the mutex guards both the vector and
    // the size checks. The first reply releases the slow handler, the second releases the test.
    auto record = [&](Reply r) {
        std::lock_guard lock(m);
        order.push_back(r.value().get<std::string>());
        if (order.size() == 1) secondDone.set_value();
        if (order.size() == 2) bothDone.set_value();
    };
    h.dispatcher.call("slow", Json::object(), record);
    h.dispatcher.call("fast", Json::object(), record);
    bothDone.get_future().wait();
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST(Dispatcher, AThrowingHandlerBecomesAnErrorReply) {
    for (auto kind : {CommandKind::Sync, CommandKind::Async}) {
        test::Harness h;
        h.dispatcher.add("boom", kind, [](const Json&, CommandContext&) -> Reply {
            throw std::runtime_error("disk on fire");
        });
        // An int is not a std::exception and has no what(), so the expected message stops after
        // "failed".
        h.dispatcher.add("odd", kind, [](const Json&, CommandContext&) -> Reply { throw 42; });
        auto r = h.run("boom", Json::object());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "task `boom` failed: disk on fire");
        r = h.run("odd", Json::object());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "task `odd` failed");
        // The dispatcher keeps working afterwards.
        h.dispatcher.add("ok", kind, [](const Json&, CommandContext&) -> Reply { return Json(true); });
        EXPECT_EQ(h.run("ok", Json::object()), Json(true));
    }
}

TEST(Dispatcher, ALockLeftByAFailingTaskStaysPoisoned) {
    test::Harness h;
    h.dispatcher.add("crash_holding_lock", CommandKind::Async, [](const Json&, CommandContext& ctx) -> Reply {
        // The guard is still held at the throw below, so unwinding releases it during an
        // exception, and that poisons the lock.
        auto flags = ctx.state.cancelFlags.lock();
        if (!flags) return fail(flags.error());
        (*flags)->emplace(1, std::make_shared<std::atomic<bool>>(false));
        throw std::runtime_error("half-way");
    });
    h.dispatcher.add("count_flags", CommandKind::Sync, [](const Json&, CommandContext& ctx) -> Reply {
        auto flags = ctx.state.cancelFlags.lock();
        if (!flags) return fail(flags.error());
        return Json((*flags)->size());
    });

    EXPECT_EQ(h.run("count_flags", Json::object()), Json(0));
    auto crashed = h.run("crash_holding_lock", Json::object());
    ASSERT_FALSE(crashed.has_value());
    EXPECT_EQ(crashed.error().message, "task `crash_holding_lock` failed: half-way");
    // Asking twice shows that a refused lock attempt does not clear the poison.
    for (int i = 0; i < 2; ++i) {
        auto r = h.run("count_flags", Json::object());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "poisoned lock: another task failed inside");
    }
    // The other lock of the state is independent.
    EXPECT_FALSE(h.state.sessions.poisoned());
}

TEST(Dispatcher, LocalCommandsHaveTheirKinds) {
    test::Harness h;
    registerLocalCommands(h.dispatcher);
    // Synchronous ones answer on the calling thread; asynchronous ones on a
    // pool thread (the test's hand-back runs where it is called).
    const std::pair<const char*, bool> kinds[] = {
        {"local_home", true},   {"local_join", true},    {"local_list", false},
        {"local_mkdir", false}, {"local_delete", false}, {"local_rename", false},
    };
    for (const auto& [name, sync] : kinds) {
        // A fresh promise each round, as it can be set only once; get() below keeps it alive until
        // the callback has delivered the thread id.
        std::promise<std::thread::id> answeredOn;
        ASSERT_TRUE(h.dispatcher.call(name, Json::object(), [&](Reply) {
            answeredOn.set_value(std::this_thread::get_id());
        })) << name;
        EXPECT_EQ(answeredOn.get_future().get() == std::this_thread::get_id(), sync) << name;
    }
}

}  // namespace
}  // namespace vt
