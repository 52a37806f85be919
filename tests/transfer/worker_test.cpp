// The transfer worker against an in-process server: event sequences, folder
// trees, replacing local files, cancellation, connection reuse, and the
// guards against hostile names and link loops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/utf8.hpp"
#include "support/server_process.hpp"
#include "transfer/fake_server.hpp"
#include "transfer/recorder.hpp"
#include "transfer/transfer_event.hpp"
#include "transfer/transfer_progress.hpp"

namespace vt::test {
namespace {
namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

// The pattern repeats after 23 bytes, which shares no factor with power-of-two block sizes. A 64
// KiB block that is lost or sent twice shifts it by 9 (65536 % 23) and breaks the comparison. The
// seed tells two files of one size apart. With 'k' the sum reaches 107 + 22 = 129, so such data
// holds bytes beyond ASCII too.
std::string bytes(std::size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
    return s;
}

// The total and the current path come in as Json, so a caller can pass nullptr for a value that is
// not known yet. The two last keys must be present as null, since tests compare whole payloads and
// a missing key would not be equal.
Json activeEvent(std::uint64_t id, std::uint64_t transferred, Json total, Json current) {
    return Json{{"id", id},           {"state", "active"},  {"transferred", transferred}, {"total", total},
                {"current", current}, {"message", nullptr}, {"skipped", nullptr}};
}

// Compares the dumped text and not Json values, so the order of the keys and the explicit nulls
// are part of what is checked.
TEST(TransferEventJson, AllKeysInFixedOrder) {
    struct Case {
        TransferEvent event;
        std::string json;
    } cases[] = {
        {TransferEvent::bare(2, TransferState::Queued),
         R"({"id":2,"state":"queued","transferred":0,"total":null,"current":null,"message":null,"skipped":null})"},
        {{7, TransferState::Active, 10, 20, "/a b", std::nullopt, std::nullopt},
         R"({"id":7,"state":"active","transferred":10,"total":20,"current":"/a b","message":null,"skipped":null})"},
        {TransferEvent::done(3, 1048576),
         R"({"id":3,"state":"done","transferred":1048576,"total":1048576,"current":null,"message":null,"skipped":null})"},
        {TransferEvent::error(4, "550 No"),
         R"({"id":4,"state":"error","transferred":0,"total":null,"current":null,"message":"550 No","skipped":null})"},
        {TransferEvent::bare(5, TransferState::Cancelled),
         R"({"id":5,"state":"cancelled","transferred":0,"total":null,"current":null,"message":null,"skipped":null})"},
        // A file name that is not UTF-8 must not make the payload unwritable.
        {{6, TransferState::Active, 0, std::nullopt, std::string("/x\xff"), std::nullopt, std::nullopt},
         "{\"id\":6,\"state\":\"active\",\"transferred\":0,\"total\":null,\"current\":\"/x\xEF\xBF\xBD\","
         "\"message\":null,\"skipped\":null}"},
        // What a folder download left out, on its final event.
        {[] {
             // The lambda is called on the spot because done() takes no skipped list; it has to be
             // set on the event afterwards. The second entry ends in the lone byte FF, which must
             // come out as EF BF BD, the UTF-8 form of U+FFFD, just as in a path.
             auto e = TransferEvent::done(8, 1);
             e.skipped = std::vector<std::string>{"Skipped link \"/d/l\": it leads back to \"/d\"", "x\xff"};
             return e;
         }(),
         R"({"id":8,"state":"done","transferred":1,"total":1,"current":null,"message":null,)"
         "\"skipped\":[\"Skipped link \\\"/d/l\\\": it leads back to \\\"/d\\\"\",\"x\xEF\xBF\xBD\"]}"},
    };
    for (const auto& c : cases) EXPECT_EQ(toJson(c.event).dump(), c.json);
}

// Drives the progress account with a clock the test sets by hand, so the throttle is checked to
// the millisecond without any sleeping.
TEST(TransferProgress, ThrottlesProgressButNotFileStarts) {
    // Keeps the payloads in the order they were sent; the event name is ignored.
    struct Sink final : EventSink {
        std::vector<Json> got;
        void emit(const std::string&, const Json& p) override { got.push_back(p); }
    };
    using TP = std::chrono::steady_clock::time_point;
    struct Case {
        const char* name;
        std::vector<int> chunkTimesMs;         // clock reading at each chunk; the account starts at 0
        // Each chunk is one byte, so these values are also the 1-based positions of the chunks
        // that caused an event.
        std::vector<std::uint64_t> emittedAt;  // `transferred` of each progress event
    } cases[] = {
        {"fast file: no progress events", {1, 2, 3, 50, 119}, {}},
        {"one per 120 ms", {100, 120, 130, 239, 240, 400}, {2, 5, 6}},
        {"clock stepping back counts as no time", {200, 10, 300, 321}, {1, 4}},
    };
    // In the second case 120 is 120 ms after the start, so chunk 2 is reported. 130 and 239 are 10
    // and 119 ms after that and stay silent, then 240 reports chunk 5 and 400 chunk 6. In the
    // third, 200 reports chunk 1 and the step back to 10 must not move the mark: 300 is only 100
    // ms past 200, and 321 is the first reading far enough on.
    for (const auto& c : cases) {
        Sink sink;
        int nowMs = 0;
        auto flag = std::make_shared<std::atomic<bool>>(false);
        // The clock lambda reads nowMs by reference, so assigning to it is all it takes to move
        // time. It must read 0 here, because the account starts from the reading at construction.
        TransferProgress p(sink, 9, flag, [&] { return TP(Ms(nowMs)); });
        // The total has to be set before the file starts for the start event to carry it. The one
        // event seen after both calls also shows that setting the total sends nothing by itself,
        // and that a file start goes out although no time has passed.
        p.setTotal(100);
        p.startFile("/f");
        ASSERT_EQ(sink.got.size(), 1u);
        EXPECT_EQ(sink.got[0], activeEvent(9, 0, 100, "/f"));
        std::vector<std::uint64_t> emitted;
        for (int t : c.chunkTimesMs) {
            nowMs = t;
            EXPECT_TRUE(p.onChunk(1));
        }
        // Starts at 1 because entry 0 is the file start checked above. The list is taken before
        // the flag is raised, so the extra chunk below cannot add to it.
        for (std::size_t i = 1; i < sink.got.size(); ++i) emitted.push_back(sink.got[i]["transferred"]);
        EXPECT_EQ(emitted, c.emittedAt) << c.name;
        flag->store(true);
        EXPECT_FALSE(p.onChunk(1)) << c.name << ": a raised flag stops after the chunk is counted";
        // The chunk that was answered with false is counted as well: five chunks in the first case
        // give 6.
        EXPECT_EQ(p.transferred(), c.chunkTimesMs.size() + 1);
    }
}

// Gives each test a server folder and a local folder side by side under one temporary folder.
// Tests create their worker harness as a local variable, so it is gone before the server it
// connects to.
class WorkerTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared: both paths come from tmp, and the server
    // takes serverRoot, so these lines cannot be reordered.
    TempDir tmp{"vt-transfer"};
    // The server presents this folder as "/": the remote path "/one.bin" is one.bin in here.
    fs::path serverRoot = tmp.path() / "server";
    fs::path localRoot = tmp.path() / "local";
    FakeServer server{serverRoot};

    void SetUp() override {
        fs::create_directories(serverRoot);
        fs::create_directories(localRoot);
    }
    std::string local(const std::string& rel) const { return (localRoot / rel).string(); }
};

// Checks the whole event list of a job, so an extra event fails the test as surely as a missing
// one. The list starts at "active"; the worker itself sends no "queued".
TEST_F(WorkerTest, QuickFileYieldsExactlyStartFileAndDone) {
    writeFile(serverRoot / "one.bin", bytes(1 << 20));
    writeFile(localRoot / "up.bin", bytes(1 << 20, 'k'));
    WorkerHarness w(server.opener());
    struct Case {
        Direction d;
        // The file being copied is named by its source: the remote path for a download, the local
        // path for an upload.
        std::string localPath, remotePath, current;
    } cases[] = {
        {Direction::Download, local("one.bin"), "/one.bin", "/one.bin"},
        {Direction::Upload, local("up.bin"), "/up.bin", local("up.bin")},
    };
    // Jobs of a new harness are numbered from 1 in the order they are run, so the expected id is
    // simply counted along.
    std::uint64_t id = 1;
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        Json final = w.run(c.d, c.localPath, c.remotePath, false);
        // A loaded machine (or a sanitizer build) may take longer than one
        // throttle interval, and then a progress event is rightly sent.
        if (std::chrono::steady_clock::now() - start > Ms(100))
            GTEST_SKIP() << "copy slower than 100 ms here";
        // The first event goes out before the size is known, hence its null total. The second
        // marks the start of the file with the size filled in. The last has every byte counted and
        // no current file any more.
        std::vector<Json> expected{
            Json{{"id", id},
                 {"state", "active"},
                 {"transferred", 0},
                 {"total", nullptr},
                 {"current", nullptr},
                 {"message", nullptr},
                 {"skipped", nullptr}},
            activeEvent(id, 0, 1048576, c.current),
            Json{{"id", id},
                 {"state", "done"},
                 {"transferred", 1048576},
                 {"total", 1048576},
                 {"current", nullptr},
                 {"message", nullptr},
                 {"skipped", nullptr}},
        };
        EXPECT_EQ(w.events.of(id), expected);
        ++id;
    }
    EXPECT_EQ(readFile(localRoot / "one.bin"), bytes(1 << 20));
    EXPECT_EQ(readFile(serverRoot / "up.bin"), bytes(1 << 20, 'k'));
    EXPECT_EQ(treeOf(localRoot), (std::vector<std::string>{"one.bin", "up.bin"})) << "no temporary file left";
}

TEST_F(WorkerTest, FolderTreesGoBothWaysWithEmptyFolders) {
    writeFile(localRoot / "tree/a.txt", "A");
    writeFile(localRoot / "tree/sub/b.txt", "BB");
    writeFile(localRoot / "tree/sub/deeper/c.txt", "");
    fs::create_directories(localRoot / "tree/empty/emptier");
    // The listing is sorted and marks folders with a trailing slash, so the empty folders are
    // compared too and not just the files.
    const std::vector<std::string> tree{"a.txt",     "empty/",      "empty/emptier/",  "sub/",
                                        "sub/b.txt", "sub/deeper/", "sub/deeper/c.txt"};
    WorkerHarness w(server.opener());
    // With and without a trailing slash the children are named alike, and a
    // second upload onto the folders it made succeeds as well.
    for (std::string remote : {"/up", "/up/", "/up"}) {
        Json final = w.run(Direction::Upload, local("tree"), remote, true);
        EXPECT_EQ(final["state"], "done") << final.dump();
        // The total is in bytes, 1 + 2 + 0, and only happens to equal the number of files.
        EXPECT_EQ(final["total"], 3);
    }
    EXPECT_EQ(treeOf(serverRoot / "up"), tree);
    // Joining "/up/" and "a.txt" with one more slash would give "/up//a.txt". The tree on disk
    // would look the same, so the paths the server was asked for are checked instead.
    for (const auto& t : server.transfers()) EXPECT_EQ(t.find("//"), std::string::npos) << t;

    Json down = w.run(Direction::Download, local("back"), "/up", true);
    EXPECT_EQ(down["state"], "done") << down.dump();
    EXPECT_EQ(down["transferred"], 3);
    EXPECT_EQ(treeOf(localRoot / "back"), tree);
    EXPECT_EQ(readFile(localRoot / "back/sub/b.txt"), "BB");

    fs::create_directories(serverRoot / "nothing");
    // An empty folder ends with a total of 0 and not null, because the walk did finish and added
    // up nothing. The id is 5 after three uploads and one download on the same harness.
    Json empty = w.run(Direction::Download, local("nothing"), "/nothing", true);
    EXPECT_EQ(empty, (Json{{"id", 5},
                           {"state", "done"},
                           {"transferred", 0},
                           {"total", 0},
                           {"current", nullptr},
                           {"message", nullptr},
                           {"skipped", nullptr}}));
    EXPECT_TRUE(fs::is_directory(localRoot / "nothing"));
    EXPECT_EQ(server.opens, 1) << "one login for the whole queue";
}

TEST_F(WorkerTest, DownloadOverExistingFileReplacesOnlyOnSuccess) {
    writeFile(serverRoot / "big.bin", bytes(300000));
    struct Case {
        const char* name;
        bool refuse, cancel;
        const char* state;
        bool replaced;
        // Rows that leave out the last value get this text.
        const char* refuseText = "451 Refused";
    } cases[] = {
        {"refused half-way", true, false, "error", false},
        // Only the user's cancel counts as one, whatever a server's text says.
        {"server says Cancelled", true, false, "error", false, "Cancelled"},
        {"cancelled", false, true, "cancelled", false},
        {"succeeds", false, false, "done", true},
    };
    // The local folder is not emptied between cases, so their order matters. The second refusal
    // finds the partial file of the first and must still end with a single one, and the cancelled
    // download must clear away the one left by the refusal before it.
    for (const auto& c : cases) {
        writeFile(localRoot / "big.bin", "previous content");
        // Mode 0640 is set so that the check below can tell whether the file that takes the old
        // one's place keeps its permissions.
        fs::permissions(localRoot / "big.bin", fs::perms(0640));
        server.refusePath = c.refuse ? "/big.bin" : "";
        server.refuseAfter = 100000;
        server.refuseText = c.refuseText;
        auto flag = std::make_shared<std::atomic<bool>>(false);
        server.onChunk = [&](const std::string&) {
            if (c.cancel) flag->store(true);
        };
        WorkerHarness w(server.opener());
        auto job = w.send(Direction::Download, local("big.bin"), "/big.bin", false, flag);
        Json final = w.events.waitFinal(job.id);
        // The worker is ended before onChunk is replaced: the lambda is called during transfers
        // and refers to the case and the flag of this round of the loop.
        w.finish();
        server.onChunk = nullptr;
        EXPECT_EQ(final["state"], c.state) << c.name << final.dump();
        EXPECT_EQ(readFile(localRoot / "big.bin"), c.replaced ? bytes(300000) : "previous content") << c.name;
        EXPECT_EQ(fs::status(localRoot / "big.bin").permissions(), fs::perms(0640)) << c.name;
        // A failed download keeps what it got for a later try, beside the
        // target; a cancelled or complete one leaves nothing.
        auto tree = treeOf(localRoot);
        ASSERT_EQ(tree.size(), c.refuse ? 2u : 1u) << c.name;
        // The partial file's name starts with a dot, which sorts before "b", so the target itself
        // comes last.
        EXPECT_EQ(tree.back(), "big.bin") << c.name;
        if (c.refuse) {
            EXPECT_TRUE(tree.front().starts_with(".big.bin.part-")) << c.name;
            const std::string kept = readFile(localRoot / tree.front());
            // Only a lower bound and a matching prefix are required. How much was written by the
            // time of the refusal is left open, but whatever is kept must be the true beginning of
            // the file.
            EXPECT_GE(kept.size(), 65536u) << c.name;
            EXPECT_EQ(kept, bytes(300000).substr(0, kept.size())) << c.name;
        }
        if (c.refuse) {
            EXPECT_EQ(final["message"], std::string("/big.bin: ") + c.refuseText) << c.name;
        }
    }
}

TEST_F(WorkerTest, CancelDuringFolderDownloadKeepsEarlierFiles) {
    writeFile(serverRoot / "dir/a.bin", bytes(200000));
    writeFile(serverRoot / "dir/b.bin", bytes(200000));
    writeFile(serverRoot / "dir/c.bin", bytes(200000));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The flag goes up while b.bin is being copied. So a.bin is already complete, b.bin must be
    // cleared away and c.bin must not be asked for.
    server.onChunk = [&](const std::string& path) {
        if (path == "/dir/b.bin") flag->store(true);
    };
    WorkerHarness w(server.opener());
    auto job = w.send(Direction::Download, local("dir"), "/dir", true, flag);
    Json final = w.events.waitFinal(job.id);
    // A cancelled event carries no counts: it says 0 and null even though the 200000 bytes of
    // a.bin were copied and stay on disk.
    EXPECT_EQ(final, (Json{{"id", job.id},
                           {"state", "cancelled"},
                           {"transferred", 0},
                           {"total", nullptr},
                           {"current", nullptr},
                           {"message", nullptr},
                           {"skipped", nullptr}}));
    EXPECT_EQ(treeOf(localRoot / "dir"), std::vector<std::string>{"a.bin"});
    EXPECT_EQ(server.transfers(), (std::vector<std::string>{"/dir/a.bin", "/dir/b.bin"}));

    server.onChunk = nullptr;
    EXPECT_EQ(w.run(Direction::Download, local("dir"), "/dir", true)["state"], "done");
    EXPECT_EQ(server.opens, 1) << "a cancelled job keeps the connection";
}

TEST_F(WorkerTest, CancelStopsAFolderOfEmptyFiles) {
    // Empty files move no chunk, so only the check before each file can see
    // the flag; without it the job ends "done" with every file copied.
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        writeFile(serverRoot / "empty" / ("f" + std::to_string(i)), "");
        writeFile(localRoot / "up" / ("f" + std::to_string(i)), "");
    }
    struct Case {
        Direction direction;
        std::string local, remote;
        fs::path copiedInto;
    } cases[] = {
        {Direction::Download, local("down"), "/empty", localRoot / "down"},
        {Direction::Upload, local("up"), "/up", serverRoot / "up"},
    };
    for (const Case& c : cases) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        WorkerHarness w(server.opener());
        // The job's first "active" event has no current file, so the null test waits for the first
        // file to start. That way the walk is over and the copying has begun when the flag goes
        // up.
        w.events.onEvent = [&](const Json& e) {
            if (e["state"] == "active" && !e["current"].is_null()) flag->store(true);
        };
        auto job = w.send(c.direction, c.local, c.remote, true, flag);
        EXPECT_EQ(w.events.waitFinal(job.id)["state"], "cancelled") << c.remote;
        // The worker has ended before the files are counted, so the number cannot change while it
        // is read.
        w.finish();
        auto copied = fs::exists(c.copiedInto) ? treeOf(c.copiedInto).size() : 0u;
        // One file is allowed, since the flag is raised by the start event of a file that may
        // still be finished. Without a check between files it would be all 300.
        EXPECT_LE(copied, 1u) << c.remote;
    }
}

TEST_F(WorkerTest, CancelledWhileQueuedEndsWithoutConnecting) {
    writeFile(serverRoot / "slow.bin", bytes(300000));
    std::promise<void> release;
    // A shared future, because the chunk callback waits on it once per chunk. Until the promise is
    // set the first job is stuck in its first chunk, which keeps the second one queued; afterwards
    // each wait returns at once.
    auto released = release.get_future().share();
    server.onChunk = [&](const std::string&) { released.wait(); };
    WorkerHarness w(server.opener());
    auto first = w.send(Direction::Download, local("slow.bin"), "/slow.bin", false);
    auto second = w.send(Direction::Download, local("x.bin"), "/slow.bin", false);
    second.cancel->store(true);
    // The pause gives a wrongly early event time to appear. It cannot fail a correct worker on a
    // slow machine, since the first job is held until the release below.
    std::this_thread::sleep_for(Ms(50));
    EXPECT_TRUE(w.events.of(second.id).empty()) << "nothing until the worker reaches it";
    release.set_value();
    EXPECT_EQ(w.events.waitFinal(first.id)["state"], "done");
    w.events.waitFinal(second.id);
    // The single "cancelled" event is the whole history: no "active" comes before it.
    EXPECT_EQ(w.events.of(second.id), std::vector<Json>{(Json{{"id", second.id},
                                                              {"state", "cancelled"},
                                                              {"transferred", 0},
                                                              {"total", nullptr},
                                                              {"current", nullptr},
                                                              {"message", nullptr},
                                                              {"skipped", nullptr}})});
    EXPECT_FALSE(fs::exists(localRoot / "x.bin"));
    EXPECT_EQ(server.opens, 1);
}

TEST_F(WorkerTest, ConnectionIsKeptAfterSuccessAndReplacedAfterError) {
    writeFile(serverRoot / "f.txt", "f");
    WorkerHarness w(server.opener());
    struct Step {
        const char* what;
        std::function<void()> before;
        std::string remote;
        const char* state;
        // A running count over all steps, so the steps depend on their order. A refused connect
        // does not add to it, which is why it stays at 2 there and reaches 3 only when the next
        // job gets through.
        int opensAfter;
    } steps[] = {
        {"first job connects", [] {}, "/f.txt", "done", 1},
        {"done keeps it", [] {}, "/f.txt", "done", 1},
        {"a failure drops it", [] {}, "/missing.txt", "error", 1},
        {"so the next job connects anew", [] {}, "/f.txt", "done", 2},
        {"a connection the server dropped while idle fails the job", [&] { server.dropConnections(); },
         "/f.txt", "error", 2},
        {"a failed connect ends in error", [&] { server.openError = "Login failed: 530"; }, "/f.txt", "error",
         2},
        {"and is tried again for the next job", [&] { server.openError = ""; }, "/f.txt", "done", 3},
    };
    for (const auto& s : steps) {
        s.before();
        Json final = w.run(Direction::Download, local("f.txt"), s.remote, false);
        EXPECT_EQ(final["state"], s.state) << s.what << ": " << final.dump();
        EXPECT_EQ(server.opens, s.opensAfter) << s.what;
    }
    // The sixth job is the one whose connect failed. Its message is the login error alone, without
    // a path in front, as no file was involved yet.
    EXPECT_EQ(w.events.of(6).back()["message"], "Login failed: 530");
    // Three connections were opened and two given up after errors, yet none was closed properly: a
    // connection dropped after a failure gets no goodbye.
    EXPECT_EQ(server.closes, 0);
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(server.closes, 1) << "the worker says goodbye once, when it ends";
}

TEST_F(WorkerTest, DroppedSenderLetsQueuedJobsFinish) {
    writeFile(serverRoot / "a.txt", "a");
    writeFile(serverRoot / "b.txt", "b");
    WorkerHarness w(server.opener());
    auto a = w.send(Direction::Download, local("a.txt"), "/a.txt", false);
    auto b = w.send(Direction::Download, local("b.txt"), "/b.txt", false);
    // Called while jobs may still be queued: ending the harness must let them run, not throw them
    // away. Their final events are looked up afterwards.
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(w.events.waitFinal(a.id)["state"], "done");
    EXPECT_EQ(w.events.waitFinal(b.id)["state"], "done");
    EXPECT_EQ(readFile(localRoot / "b.txt"), "b");
    EXPECT_EQ(server.closes, 1);
}

TEST_F(WorkerTest, HostileNamesFromTheServerNeverLeaveTheTarget) {
    fs::create_directories(serverRoot / "d");
    writeFile(serverRoot / "payload", "evil");
    // Whatever the name says, the path leads to a real file of four bytes. If a bad name got past
    // the check, the copy would succeed and leave a file where the checks below look for one.
    auto entry = [](std::string name, EntryKind kind = EntryKind::File) {
        return FileEntry{name, "/payload", kind, 4, std::nullopt};
    };
    struct Case {
        std::string name;
        EntryKind kind;
        // The name as the error must show it. In the last case the NUL appears as a backslash and
        // a zero, and the name itself needs its length given, or it would end at the NUL.
        std::string quoted;
    } cases[] = {
        {"../evil", EntryKind::File, "\"../evil\""},
        {"/etc/x", EntryKind::File, "\"/etc/x\""},
        {"a/b", EntryKind::File, "\"a/b\""},
        {".", EntryKind::Dir, "\".\""},
        {"..", EntryKind::Dir, "\"..\""},
        {"", EntryKind::File, "\"\""},
        {std::string("x\0y", 3), EntryKind::File, "\"x\\0y\""},
    };
    WorkerHarness w(server.opener());
    for (const auto& c : cases) {
        // A harmless entry first: the walk must stop at the hostile one anyway.
        server.listings["/d"] = {entry("ok"), entry(c.name, c.kind)};
        Json final = w.run(Direction::Download, local("target"), "/d", true);
        EXPECT_EQ(final["state"], "error") << c.quoted;
        const std::string msg = final["message"];
        EXPECT_NE(msg.find(c.quoted), std::string::npos) << msg;
        // Joined to the target, "../evil" would land right beside it in the local folder, where
        // this comparison would show it; the next check looks one level higher. The target folder
        // itself is made even though the walk fails.
        EXPECT_EQ(treeOf(localRoot), std::vector<std::string>{"target/"}) << c.quoted;
        EXPECT_FALSE(fs::exists(tmp.path() / "evil")) << c.quoted;
        EXPECT_FALSE(fs::exists("/etc/x")) << c.quoted;
        EXPECT_TRUE(fs::is_empty(localRoot / "target"))
            << c.quoted << ": nothing is copied before the walk ends";
    }
    // Names that are odd but stay inside: a CR, and a file and a link that
    // share a name (the later one wins).
    server.listings["/d"] = {entry("a\rb"), entry("same"), entry("same", EntryKind::Link)};
    Json final = w.run(Direction::Download, local("target"), "/d", true);
    EXPECT_EQ(final["state"], "done") << final.dump();
    EXPECT_EQ(treeOf(localRoot / "target"), (std::vector<std::string>{"a\rb", "same"}));
}

TEST_F(WorkerTest, LinkLoopsInAnUploadEndInError) {
    struct Case {
        const char* name;
        const char* link;
        const char* to;
    } cases[] = {
        {"link to itself", "tree/self", "."},
        {"link to its parent", "tree/sub/up", ".."},
        {"link above the tree", "tree/sub/top", "../.."},
    };
    WorkerHarness w(server.opener());
    for (const auto& c : cases) {
        // The tree is built afresh for each case so that it holds just the one link under test.
        fs::remove_all(localRoot / "tree");
        writeFile(localRoot / "tree/sub/f.txt", "f");
        // The link text is relative to the folder the link is in. From tree/sub, "../.." is the
        // local folder itself, which contains the tree again, so following it would come back
        // round without ever passing the same path twice.
        fs::create_directory_symlink(c.to, localRoot / c.link);
        Json final = w.run(Direction::Upload, local("tree"), "/loop", true);
        EXPECT_EQ(final["state"], "error") << c.name;
        const std::string msg = final["message"];
        EXPECT_TRUE(msg.starts_with("Link loop: ")) << msg;
        // Only part of the message is matched, so it may name the link itself or a path below it.
        EXPECT_NE(msg.find(local(c.link)), std::string::npos) << msg;
    }
    // A link to a folder outside the tree is simply followed.
    fs::remove_all(localRoot / "tree");
    writeFile(localRoot / "elsewhere/g.txt", "g");
    writeFile(localRoot / "tree/f.txt", "f");
    fs::create_directory_symlink("../elsewhere", localRoot / "tree/other");
    EXPECT_EQ(w.run(Direction::Upload, local("tree"), "/linked", true)["state"], "done");
    EXPECT_EQ(readFile(serverRoot / "linked/other/g.txt"), "g");
}

TEST_F(WorkerTest, UploadOfNamesTheServerWouldStoreAsOneFailsBeforeSending) {
    // The same name in the top folder and in sub is no clash, as names only collide within one
    // folder. Only the pair in sub differs by a byte that is lost in conversion.
    writeFile(localRoot / "tree/caf\xE8.txt", "e8");
    writeFile(localRoot / "tree/sub/caf\xE8.txt", "sub e8");
    writeFile(localRoot / "tree/sub/caf\xE9.txt", "sub e9");
    WorkerHarness w(server.opener());
    // Names go as bytes: three files, none replacing another.
    EXPECT_EQ(w.run(Direction::Upload, local("tree"), "/bytes", true)["state"], "done");
    EXPECT_EQ(readFile(serverRoot / "bytes/sub/caf\xE9.txt"), "sub e9");

    // A server that needs UTF-8 names gets both of sub's as one: nothing is sent.
    server.serverName = [](std::string_view n) { return lossyUtf8(n); };
    Json final = w.run(Direction::Upload, local("tree"), "/utf8", true);
    EXPECT_EQ(final["state"], "error");
    // The message writes the odd bytes out as the text \xE8 and \xE9. Put through the same lossy
    // conversion as the name, the two paths would read alike and the user could not tell which
    // files are meant.
    EXPECT_EQ(final["message"],
              "Two files would become one on the server: \"" + local("tree/sub/caf\\xE8.txt") + "\" and \"" +
                  local("tree/sub/caf\\xE9.txt") + "\" are both named \"caf\uFFFD.txt\" there");
    // Not even the top folder is made on the server, so the names are compared before the first
    // change there.
    EXPECT_FALSE(fs::exists(serverRoot / "utf8"));
}

TEST_F(WorkerTest, BadInputEndsInErrorNamingThePathAndTheWorkerGoesOn) {
    writeFile(localRoot / "file.txt", "x");
    writeFile(serverRoot / "r.txt", "r");
    fs::create_directories(localRoot / "dir");
    fs::create_directories(serverRoot / "rdir");
    struct Case {
        const char* name;
        Direction d;
        std::string localPath, remotePath;
        bool isDir;
        // The whole message is compared. It begins with the path at fault, which need not be the
        // one asked for: with a target below file.txt it names file.txt. The numbers are the
        // system's errno values: 2 for a missing path, 20 for not a directory, 21 for a directory.
        std::string message;
    } cases[] = {
        {"missing local file", Direction::Upload, local("nope.txt"), "/n.txt", false,
         local("nope.txt") + ": No such file or directory (os error 2)"},
        {"missing local folder", Direction::Upload, local("nope"), "/n", true,
         local("nope") + ": No such file or directory (os error 2)"},
        {"target below a file", Direction::Download, local("file.txt/r.txt"), "/r.txt", false,
         local("file.txt") + ": Not a directory (os error 20)"},
        {"folder sent as a file", Direction::Upload, local("dir"), "/d", false,
         local("dir") + ": Is a directory (os error 21)"},
        {"file sent as a folder", Direction::Upload, local("file.txt"), "/d", true,
         local("file.txt") + ": Not a directory (os error 20)"},
        {"remote folder fetched as a file", Direction::Download, local("r"), "/rdir", false,
         "/rdir: 550 Failed to open file."},
        {"target is a folder", Direction::Download, local("dir"), "/r.txt", false,
         local("dir") + ": Is a directory (os error 21)"},
    };
    WorkerHarness w(server.opener());
    for (const auto& c : cases) {
        Json final = w.run(c.d, c.localPath, c.remotePath, c.isDir);
        EXPECT_EQ(final["state"], "error") << c.name;
        EXPECT_EQ(final["message"], c.message) << c.name;
        // A good download follows each failure on the same harness, so an error that ended the
        // worker or left it unusable shows up at the case that caused it.
        EXPECT_EQ(w.run(Direction::Download, local("ok.txt"), "/r.txt", false)["state"], "done") << c.name;
    }
    // This folder was the target of one download and the source of one upload; neither may leave
    // anything inside it, a partial file included.
    EXPECT_TRUE(fs::is_empty(localRoot / "dir"));
}

}  // namespace
}  // namespace vt::test
