// The rules of a worker with several connections, against the in-process
// server: which job may start while others run, and how a folder job ends
// when one of its files fails while others are in flight.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "support/server_process.hpp"
#include "transfer/fake_server.hpp"
#include "transfer/recorder.hpp"
#include "transfer/transfer_worker.hpp"

namespace vt::test {
namespace {
namespace fs = std::filesystem;

// Holds every copy of one remote path at its first chunk until opened.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        open_.wait(lock, [&] { return opened_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            opened_ = true;
        }
        open_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    bool opened_ = false;
};

std::size_t indexOf(const std::vector<Json>& all, std::uint64_t id, const char* state) {
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i]["id"] == id && all[i]["state"] == state) return i;
    return all.size();
}

struct ParallelWorker : ::testing::Test {
    TempDir tmp{"vt-parallel-rules"};
    fs::path local = tmp.path() / "local";
    FakeServer server{tmp.path() / "server"};
    Gate gate;
    std::vector<Json> all;
    std::mutex allMutex;

    void SetUp() override {
        writeFile(server.root / "tree/a-held.bin", std::string(200000, 'h'));
        writeFile(server.root / "small.txt", "small");
        server.onChunk = [&](const std::string& remote) {
            if (remote == "/tree/a-held.bin") gate.wait();
        };
    }
    void record(WorkerHarness& w) {
        w.events.onEvent = [&](const Json& e) {
            std::lock_guard lock(allMutex);
            all.push_back(e);
        };
    }
};

TEST_F(ParallelWorker, LaterJobsRunBesideAHeldOneUnlessTheyWriteInsideItsTarget) {
    WorkerHarness w(server.opener(), 3);
    record(w);
    const auto held = w.send(Direction::Download, (local / "t").string(), "/tree", true);
    // Different target: runs to its end while the folder job is held.
    const Json beside = w.run(Direction::Download, (local / "beside.txt").string(), "/small.txt", false);
    EXPECT_EQ(beside["state"], "done") << beside.dump();
    // Inside the held job's target: waits for it, and so does the job after it.
    const auto inside = w.send(Direction::Download, (local / "t/extra.txt").string(), "/small.txt", false);
    const auto after = w.send(Direction::Download, (local / "after.txt").string(), "/small.txt", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(w.events.of(inside.id).empty()) << "started beside the job whose target holds it";
    EXPECT_TRUE(w.events.of(after.id).empty()) << "jobs start in queue order";
    gate.open();
    EXPECT_EQ(w.events.waitFinal(held.id)["state"], "done");
    EXPECT_EQ(w.events.waitFinal(inside.id)["state"], "done");
    EXPECT_EQ(w.events.waitFinal(after.id)["state"], "done");
    std::lock_guard lock(allMutex);
    EXPECT_LT(indexOf(all, held.id, "done"), indexOf(all, inside.id, "active"));
    EXPECT_EQ(readFile(local / "t/extra.txt"), "small");
}

TEST_F(ParallelWorker, FirstFailureEndsTheFolderJobOnceAndStopsItsOtherFiles) {
    for (int i = 0; i < 40; ++i)
        writeFile(server.root / "tree" / ("f" + std::to_string(i)), std::string(150000, 'x'));
    server.refusePath = "/tree/f0";
    server.refuseAfter = 1;
    server.refuseText = "451 Disk trouble";
    // The other files take a moment each, so a slot that is slow to reach
    // f0 still finds most of them untaken.
    server.onChunk = [&](const std::string& remote) {
        if (remote == "/tree/a-held.bin")
            gate.wait();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    WorkerHarness w(server.opener(), 4);
    record(w);
    const auto job = w.send(Direction::Download, (local / "t").string(), "/tree", true);
    // The held file is in flight on another connection when f0 fails; it
    // must be stopped rather than waited out.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        gate.open();
    });
    const Json final = w.events.waitFinal(job.id);
    release.join();
    EXPECT_EQ(final["state"], "error");
    EXPECT_EQ(final["message"], "/tree/f0: 451 Disk trouble");
    ASSERT_TRUE(w.finish());
    std::size_t finals = 0;
    for (const Json& e : w.events.of(job.id)) finals += e["state"] != "active" && e["state"] != "queued";
    EXPECT_EQ(finals, 1u);
    EXPECT_LT(server.transfers().size(), 10u) << "files after the failure were still fetched";
    // The failed file keeps what it got for a later try; the stopped ones leave nothing.
    for (const std::string& rel : treeOf(local / "t"))
        EXPECT_TRUE(rel.find(".part-") == std::string::npos || rel.starts_with(".f0.part-")) << rel;
    EXPECT_FALSE(fs::exists(local / "t/a-held.bin")) << "the stopped file was kept";
}

// Folders listed on several connections are checked as in a walk on one: a
// hostile name deep in the tree ends the job before any file is copied.
TEST_F(ParallelWorker, FoldersListedInParallelAreCheckedBeforeAnyCopy) {
    for (int i = 0; i < 6; ++i) writeFile(server.root / "d" / ("s" + std::to_string(i)) / "ok.txt", "ok");
    writeFile(server.root / "payload", "evil");
    std::vector<FileEntry> deep;
    for (int i = 0; i < 6; ++i)
        deep.push_back(
            {"s" + std::to_string(i), "/d/s" + std::to_string(i), EntryKind::Dir, 0, std::nullopt});
    server.listings["/d"] = deep;
    server.listings["/d/s4"] = {{"ok.txt", "/d/s4/ok.txt", EntryKind::File, 2, std::nullopt},
                                {"../evil", "/payload", EntryKind::File, 4, std::nullopt}};
    WorkerHarness w(server.opener(), 3);
    const Json bad = w.run(Direction::Download, (local / "t").string(), "/d", true);
    EXPECT_EQ(bad["state"], "error");
    EXPECT_NE(bad["message"].get<std::string>().find("\"../evil\""), std::string::npos) << bad.dump();
    EXPECT_FALSE(fs::exists(local / "evil"));
    EXPECT_TRUE(server.transfers().empty()) << "a file was copied before the walk ended";

    server.listings.erase("/d/s4");
    const Json good = w.run(Direction::Download, (local / "t").string(), "/d", true);
    EXPECT_EQ(good["state"], "done") << good.dump();
    EXPECT_EQ(good["total"], 12);
    EXPECT_EQ(treeOf(local / "t").size(), 12u);
}

// Shutdown stops the job running on every connection and the one queued
// behind it, promptly, and leaves no part file; the same with one connection.
TEST_F(ParallelWorker, ShutdownCancelsRunningAndQueuedJobs) {
    for (int i = 0; i < 6; ++i)
        writeFile(server.root / "big" / ("b" + std::to_string(i)), std::string(2 << 20, 'b'));
    server.onChunk = [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    for (unsigned n : {1U, 3U}) {
        SCOPED_TRACE(n);
        Recorder events;
        SessionThreads keeper;
        std::promise<void> started;
        std::atomic<bool> told{false};
        events.onEvent = [&](const Json& e) {
            if (e["state"] == "active" && !e["current"].is_null() && !told.exchange(true))
                started.set_value();
        };
        auto sender = startTransferWorkerWith(events, server.opener(), {}, &keeper, n);
        const fs::path run = local / ("run" + std::to_string(n)),
                       queued = local / ("queued" + std::to_string(n));
        ASSERT_TRUE(sender->send({1, Direction::Download, run.string(), "/big", true,
                                  std::make_shared<std::atomic<bool>>(false)}));
        ASSERT_TRUE(sender->send({2, Direction::Download, queued.string(), "/big", true,
                                  std::make_shared<std::atomic<bool>>(false)}));
        ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto t0 = std::chrono::steady_clock::now();
        keeper.stopAll();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(events.waitFinal(1, std::chrono::seconds(1))["state"], "cancelled");
        EXPECT_EQ(events.waitFinal(2, std::chrono::seconds(1))["state"], "cancelled");
        for (const fs::path& dir : {run, queued}) {
            if (!fs::exists(dir)) continue;
            for (const std::string& rel : treeOf(dir))
                EXPECT_EQ(rel.find(".part-"), std::string::npos) << rel;
        }
    }
}

// A folder upload makes its folders a level at a time on every connection,
// each after its parent (the server here makes one folder per call, no
// parents), with or without a slash at the end of the target.
TEST_F(ParallelWorker, FolderUploadMakesParentsBeforeChildren) {
    for (const char* rel : {"a/b/c/d.txt", "a/b/e.txt", "f/g.txt", "h.txt"})
        writeFile(local / "src" / rel, rel);
    fs::create_directories(local / "src/a/empty/emptier");
    fs::create_directories(server.root / "up");
    WorkerHarness w(server.opener(), 3);
    for (const std::string target : {"/up/one", "/up/two/"}) {
        const Json done = w.run(Direction::Upload, (local / "src").string(), target, true);
        EXPECT_EQ(done["state"], "done") << done.dump();
        EXPECT_EQ(treeOf(server.local(target)), treeOf(local / "src")) << target;
    }
}

}  // namespace
}  // namespace vt::test
