// Folder jobs over several worker connections, against real servers on
// loopback: pyftpdlib (FTP), vsftpd (FTPS) and sshd (SFTP). Trees of many
// small files, a large one and empty folders must arrive whole, each job's
// events must stay in order with a byte count that only grows, a cancel must
// leave no partial file, and a server that takes only one connection must
// still see the job through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>
#include <tuple>

#include "sftp/sftp_env.hpp"
#include "support/server_process.hpp"
#include "transfer/batch_copy.hpp"
#include "transfer/local_files.hpp"
#include "transfer/recorder.hpp"

namespace vt::test {
namespace {
namespace fs = std::filesystem;

ClientKeys& clientKeys() {
    static ClientKeys keys;
    return keys;
}

// A server, its folder on disk, and how the server names that folder.
struct Served {
    std::unique_ptr<ServerProcess> process;
    ConnParams params;
    Json wire;        // the same, as the page sends it
    std::string top;  // remote name of `dir`
    fs::path dir;
};

// `root` must hold every fixture before the start: vsftpd hands what it finds
// to its own user then.
Served serve(const std::string& protocol, const fs::path& root, const fs::path& work,
             std::vector<std::string> extra = {}) {
    Served s;
    const std::vector<std::pair<std::string, std::string>> env{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
    std::vector<std::string> argv;
    if (protocol == "ftp") {
        argv = {sourcePath("tests/servers/ftp/pyftpd.py"),
                "--root",
                root.string(),
                "--user",
                "u",
                "--password",
                "p"};
        s.params.protocol = Protocol::Ftp;
        s.params.user = "u";
        s.params.password = "p";
        s.top = "/pub";
    } else if (protocol == "ftps") {
        argv = {sourcePath("tests/servers/ftp/vsftpd.sh"), root.string()};
        s.params.protocol = Protocol::Ftps;
        s.params.acceptInvalidCerts = true;  // a fresh self-signed certificate
        s.top = "/pub";
    } else {
        argv = {sourcePath("tests/servers/sftp/sshd.sh"), "--dir", (work / "sshd").string(),
                "--authorized-keys", clientKeys().authorized};
        s.params.protocol = Protocol::Sftp;
        s.params.user = currentUser();
        s.params.keyPath = clientKeys().plain;
        s.top = (root / "pub").string();
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    s.process = std::make_unique<ServerProcess>(argv, std::chrono::seconds(20), env);
    s.params.host = "127.0.0.1";
    s.params.port = s.process->port();
    s.dir = root / "pub";
    s.wire = {{"protocol", protocol},          {"host", "127.0.0.1"},
              {"port", s.params.port},         {"user", s.params.user},
              {"password", s.params.password}, {"acceptInvalidCerts", s.params.acceptInvalidCerts}};
    if (s.params.keyPath) s.wire["keyPath"] = *s.params.keyPath;
    return s;
}

// Nested folders of small files (some empty), a large file and empty
// folders; answers the sum of the sizes.
std::uint64_t makeTree(const fs::path& dir, int smallFiles, std::size_t largeSize) {
    std::uint64_t sum = 0;
    for (int i = 0; i < smallFiles; ++i) {
        const std::size_t size = i % 17 == 0 ? 0 : 1 + (i * 389) % 9000;
        writeFile(
            dir / ("d" + std::to_string(i % 7)) / ("e" + std::to_string(i % 3)) / ("f" + std::to_string(i)),
            randomBytes(size, i));
        sum += size;
    }
    if (largeSize) writeFile(dir / "large.bin", randomBytes(largeSize, 999));
    fs::create_directories(dir / "empty/emptier");
    fs::create_directories(dir / "d1/none");
    return sum + largeSize;
}

// Every file below `copy` is byte for byte the one below `original`; with
// `whole`, every file of `original` is there too. No part file is left.
void expectSameFiles(const fs::path& original, const fs::path& copy, bool whole) {
    const auto want = treeOf(original), got = treeOf(copy);
    if (whole) {
        EXPECT_EQ(got, want);
    }
    for (const std::string& rel : got) {
        EXPECT_EQ(rel.find(".part-"), std::string::npos) << "left behind: " << rel;
        if (rel.ends_with("/")) continue;
        ASSERT_TRUE(fs::exists(original / rel)) << rel;
        EXPECT_TRUE(readFile(copy / rel) == readFile(original / rel)) << rel << " differs";
    }
}

// A finished job's events: "queued", a bare "active", progress with the
// job's total and a count that never goes down, one start per file, "done".
void expectOrderedEvents(const std::vector<Json>& events, std::uint64_t sum, std::size_t files) {
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["state"], "queued");
    EXPECT_EQ(events[1]["state"], "active");
    EXPECT_TRUE(events[1]["current"].is_null());
    std::uint64_t last = 0;
    std::set<std::string> started;
    for (std::size_t i = 2; i + 1 < events.size(); ++i) {
        const Json& e = events[i];
        ASSERT_EQ(e["state"], "active") << e.dump();
        EXPECT_EQ(e["total"], sum);
        EXPECT_GE(e["transferred"].get<std::uint64_t>(), last) << e.dump();
        last = e["transferred"];
        started.insert(e["current"].get<std::string>());
    }
    EXPECT_EQ(started.size(), files);
    EXPECT_EQ(events.back()["state"], "done") << events.back().dump();
    EXPECT_EQ(events.back()["transferred"], sum);
    EXPECT_EQ(events.back()["total"], sum);
}

class ParallelFolders : public ::testing::TestWithParam<std::tuple<std::string, int>> {
protected:
    TempHome home;
    TempDir tmp{"vt-parallel"};
    fs::path serverRoot = tmp.path() / "server";
    fs::path localDir = tmp.path() / "local";
    CommandHost host;

    std::string protocol() const { return std::get<0>(GetParam()); }
    int connections() const { return std::get<1>(GetParam()); }

    std::string connect(const Served& s) {
        Json args{{"params", s.wire}, {"simultaneousTransfers", connections()}};
        Reply r = host.call("connect", args);
        if (!r && r.error().message.starts_with("HOSTKEY_UNKNOWN|")) {
            args["params"]["trustHostKey"] = r.error().message.substr(r.error().message.rfind('|') + 1);
            r = host.call("connect", args);
        }
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? (*r)["sessionId"].get<std::string>() : "";
    }
    std::uint64_t enqueue(const std::string& s, const char* direction, const fs::path& local,
                          const std::string& remote) {
        Reply id = host.call("enqueue_transfer", {{"sessionId", s},
                                                  {"direction", direction},
                                                  {"localPath", local.string()},
                                                  {"remotePath", remote},
                                                  {"isDir", true}});
        EXPECT_TRUE(id) << (id ? "" : id.error().message);
        return id ? id->get<std::uint64_t>() : 0;
    }
};

TEST_P(ParallelFolders, TreeUpAndDownArrivesWholeWithOrderedEvents) {
    constexpr int kSmall = 300;
    fs::create_directories(serverRoot / "pub");
    const std::uint64_t sum = makeTree(localDir / "src", kSmall, 3 << 20);
    Served server = serve(protocol(), serverRoot, tmp.path());
    ASSERT_TRUE(server.process->ok()) << server.process->error();
    const std::string s = connect(server);

    const auto up = enqueue(s, "upload", localDir / "src", server.top + "/tree");
    const Json upDone = host.events.waitFinal(up);
    ASSERT_EQ(upDone["state"], "done") << upDone.dump();
    expectOrderedEvents(host.events.of(up), sum, kSmall + 1);
    expectSameFiles(localDir / "src", server.dir / "tree", true);

    const auto down = enqueue(s, "download", localDir / "back", server.top + "/tree");
    const Json downDone = host.events.waitFinal(down);
    ASSERT_EQ(downDone["state"], "done") << downDone.dump();
    expectOrderedEvents(host.events.of(down), sum, kSmall + 1);
    expectSameFiles(localDir / "src", localDir / "back", true);
}

// Cancelled a few files in, with files in flight on every connection.
TEST_P(ParallelFolders, CancelMidwayLeavesNoPartialFile) {
    if (connections() == 1) GTEST_SKIP() << "one connection: covered by the worker's own tests";
    fs::create_directories(serverRoot / "pub");
    for (int i = 0; i < 24; ++i)
        writeFile(serverRoot / "pub/down" / ("f" + std::to_string(i)), randomBytes(1 << 19, i));
    for (int i = 0; i < 24; ++i)
        writeFile(localDir / "up" / ("f" + std::to_string(i)), randomBytes(1 << 19, i));
    Served server = serve(protocol(), serverRoot, tmp.path());
    ASSERT_TRUE(server.process->ok()) << server.process->error();
    const std::string s = connect(server);
    int starts = 0;
    host.events.onEvent = [&](const Json& e) {
        if (e["state"] == "active" && !e["current"].is_null() && ++starts == 6)
            (void)host.call("cancel_transfer", {{"id", e["id"]}});
    };

    const Json down = host.events.waitFinal(enqueue(s, "download", localDir / "down", server.top + "/down"));
    EXPECT_EQ(down["state"], "cancelled") << down.dump();
    expectSameFiles(server.dir / "down", localDir / "down", false);
    EXPECT_LT(treeOf(localDir / "down").size(), 24u);

    starts = 0;
    const Json up = host.events.waitFinal(enqueue(s, "upload", localDir / "up", server.top + "/up"));
    EXPECT_EQ(up["state"], "cancelled") << up.dump();
    expectSameFiles(localDir / "up", server.dir / "up", false);

    // The session goes on: the connections a cancel stopped are still good.
    host.events.onEvent = nullptr;
    const Json again =
        host.events.waitFinal(enqueue(s, "download", localDir / "again", server.top + "/down"));
    EXPECT_EQ(again["state"], "done") << again.dump();
    expectSameFiles(server.dir / "down", localDir / "again", true);
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelFolders,
                         ::testing::Combine(::testing::Values("ftp", "ftps", "sftp"),
                                            ::testing::Values(1, 2, 4)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param));
                         });

// A server that takes one connection (vsftpd with max_per_ip=1, which
// answers the next with 421) or two logins at a time (sshd with MaxStartups
// 2, which drops what comes while two are logging in; our first connect has
// a login of its own to trust the host key): the session goes on over the
// connections it has.
class ParallelRefusal : public ::testing::TestWithParam<std::string> {};

TEST_P(ParallelRefusal, LimitedServerFinishesTheJob) {
    TempHome home;
    TempDir tmp{"vt-parallel-refused"};
    // Files too big to share an SFTP batch: each is work of its own, so the
    // job cannot be over on the first connection before another is tried.
    for (int i = 0; i < 12; ++i)
        writeFile(tmp.path() / "server/pub/src" / ("f" + std::to_string(i)),
                  randomBytes(kBatchFileLimit + 1000, i));
    const bool sftp = GetParam() == "sftp";
    Served server = serve(GetParam(), tmp.path() / "server", tmp.path(),
                          sftp ? std::vector<std::string>{"--max-startups", "2"}
                               : std::vector<std::string>{"--max-per-ip", "1"});
    ASSERT_TRUE(server.process->ok()) << server.process->error();
    const ConnParams params = server.params;
    const SshPaths paths = sshPaths(home);
    // vsftpd counts a connection a little while after it closed (the start-up
    // probe's, say), so the first one is made until it gets through and then
    // handed to the worker; it also has sshd's host key trusted.
    std::unique_ptr<RemoteSession> first;
    for (int i = 0; i < 50 && !first; ++i) {
        if (auto s = sftp ? connectTrusting(params, paths) : openSession(params, paths))
            first = std::move(*s);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(first);
    std::atomic<int> opens{0}, refused{0};
    WorkerHarness worker(
        [&]() -> Result<std::unique_ptr<RemoteSession>> {
            if (opens++ == 0) return std::move(first);
            auto opened = openSession(params, paths);
            if (!opened) ++refused;
            return opened;
        },
        4);
    const Json done =
        worker.run(Direction::Download, (tmp.path() / "down").string(), server.top + "/src", true);
    EXPECT_EQ(done["state"], "done") << done.dump();
    expectSameFiles(server.dir / "src", tmp.path() / "down", true);
    EXPECT_GT(opens.load(), 1) << "more connections were tried";
    // sshd drops only what overlaps a login in progress, which timing decides.
    if (!sftp) {
        EXPECT_GT(refused.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelRefusal, ::testing::Values("ftps", "sftp"),
                         [](const auto& info) { return info.param; });

// Small SFTP files go several at a time with their requests in flight
// together. The session copies whole what it can and leaves the rest for a
// copy of its own: a file that is missing, or not a plain file.
TEST(SftpBatch, SessionCopiesWhatItCanAndLeavesTheRest) {
    TempHome home;
    TempDir tmp{"vt-batch-session"};
    const fs::path dir = tmp.path() / "server/pub";
    // Sizes around the read piece, and an empty file.
    const std::vector<std::size_t> sizes{0, 1, 4096, 32767, 32768, 32769, 65536, 200000};
    for (std::size_t i = 0; i < sizes.size(); ++i)
        writeFile(dir / ("f" + std::to_string(i)), randomBytes(sizes[i], static_cast<int>(i)));
    fs::create_directories(dir / "folder");
    Served server = serve("sftp", tmp.path() / "server", tmp.path());
    ASSERT_TRUE(server.process->ok()) << server.process->error();
    auto session = connectTrusting(server.params, sshPaths(home));
    ASSERT_TRUE(session) << session.error().message;
    RemoteSession& sftp = **session;
    ASSERT_TRUE(sftp.copiesBatches());

    std::vector<BatchFile> down;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        down.push_back({server.top + "/f" + std::to_string(i), sizes[i], {}, {}, false});
    // Listed smaller than it is by now: the reads ask for too little.
    down[6].size = 100;
    down.push_back({server.top + "/missing", 10, {}, {}, false});
    down.push_back({server.top + "/folder", 0, {}, {}, false});
    ASSERT_TRUE(sftp.downloadBatch(down, nullptr));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(down[i].done, i != 6) << i;
        if (down[i].done) {
            EXPECT_TRUE(down[i].data == readFile(dir / ("f" + std::to_string(i)))) << i;
        }
    }
    EXPECT_FALSE(down[sizes.size()].done);
    EXPECT_FALSE(down[sizes.size() + 1].done);

    // Uploads land through a sibling that takes the name when whole. An
    // existing target keeps its permissions; one that is a folder, or in a
    // folder that is not there, is left alone, with no sibling behind.
    writeFile(dir / "up0", "older contents");
    fs::permissions(dir / "up0", fs::perms(0640));
    auto upload = [&](const std::string& name, std::string data) {
        const std::string remote = server.top + "/" + name;
        return BatchFile{remote, 0, std::move(data), remotePartPath(remote), false};
    };
    std::vector<BatchFile> up;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        up.push_back(upload("up" + std::to_string(i), readFile(dir / ("f" + std::to_string(i)))));
    up.push_back(upload("folder", "not a folder"));
    up.push_back(upload("nowhere/up", "x"));
    ASSERT_TRUE(sftp.uploadBatch(up, nullptr));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_TRUE(up[i].done) << i;
        EXPECT_TRUE(readFile(dir / ("up" + std::to_string(i))) == up[i].data) << i;
    }
    EXPECT_EQ(fs::status(dir / "up0").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_FALSE(up[sizes.size()].done);
    EXPECT_FALSE(up[sizes.size() + 1].done);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    for (const std::string& rel : treeOf(dir)) EXPECT_EQ(rel.find(".part-"), std::string::npos) << rel;

    // Cancelled once the siblings are open: they go, and the targets are as
    // they were.
    std::vector<BatchFile> stopped{upload("up1", "abc"), upload("new", "d")};
    const auto outcome = sftp.uploadBatch(stopped, [] { return true; });
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().is(ErrorCode::Cancelled));
    EXPECT_TRUE(readFile(dir / "up1") == up[1].data);
    EXPECT_FALSE(fs::exists(dir / "new"));
    for (const std::string& rel : treeOf(dir)) EXPECT_EQ(rel.find(".part-"), std::string::npos) << rel;
    EXPECT_TRUE(sftp.isAlive());
}

// Whole folder jobs of small files over one and two connections: a download
// that fails ends the job with that file's text and leaves nothing half
// written; a cancel in the middle leaves no partial file either way.
class SftpBatchJobs : public ::testing::TestWithParam<int> {
protected:
    TempHome home;
    TempDir tmp{"vt-batch-jobs"};
    fs::path serverDir = tmp.path() / "server/pub";

    Served start(std::vector<std::string> extra = {}) {
        Served server = serve("sftp", tmp.path() / "server", tmp.path(), std::move(extra));
        EXPECT_TRUE(server.process->ok()) << server.process->error();
        // Trusts the host key for the worker's connections.
        EXPECT_TRUE(connectTrusting(server.params, sshPaths(home)));
        return server;
    }
    std::unique_ptr<WorkerHarness> worker(const Served& server) {
        const ConnParams params = server.params;
        const SshPaths paths = sshPaths(home);
        return std::make_unique<WorkerHarness>([params, paths] { return openSession(params, paths); },
                                               static_cast<unsigned>(GetParam()));
    }
};

TEST_P(SftpBatchJobs, FailingFileEndsTheJobWithItsText) {
    for (int i = 0; i < 60; ++i)
        writeFile(serverDir / "down" / ("f" + std::to_string(i)), randomBytes(3000, i));
    Served server = start();
    auto w = worker(server);
    // Gone from the server between the listing and its copy.
    w->events.onEvent = [&](const Json& e) {
        if (e["state"] == "active" && !e["current"].is_null()) fs::remove(serverDir / "down/f30");
    };
    const Json down = w->run(Direction::Download, (tmp.path() / "down").string(), server.top + "/down", true);
    ASSERT_EQ(down["state"], "error") << down.dump();
    const std::string downText = down["message"];
    EXPECT_NE(downText.find(server.top + "/down/f30"), std::string::npos) << downText;
    EXPECT_NE(downText.find("[SFTP(2)]"), std::string::npos) << downText;
    EXPECT_FALSE(fs::exists(tmp.path() / "down/f30"));
    expectSameFiles(serverDir / "down", tmp.path() / "down", false);
}

// An upload in batches lands as files sent alone do: an existing file is
// replaced and keeps its permissions, and a file the server refuses ends the
// job with the text it would have alone, leaving no hidden sibling. The
// server's side runs unprivileged so that a folder's permissions hold.
TEST_P(SftpBatchJobs, UploadReplacesFilesAndReportsARefusedOne) {
    for (int i = 0; i < 40; ++i) {
        writeFile(tmp.path() / "up/a" / ("f" + std::to_string(i)), randomBytes(100 * i, i));
        writeFile(tmp.path() / "up/b" / ("f" + std::to_string(i)), randomBytes(4096, i));
    }
    writeFile(serverDir / "up/a/f1", "old");
    writeFile(serverDir / "up/a/f7", "older");
    fs::create_directories(serverDir / "refused/locked");
    for (int i = 0; i < 3; ++i) {
        writeFile(tmp.path() / "refused/top" / ("f" + std::to_string(i)), "x");
        writeFile(tmp.path() / "refused/locked" / ("g" + std::to_string(i)), "y");
    }
    std::vector<std::string> extra;
    if (::geteuid() == 0) {
        extra = {"--sftp-as", "nobody"};
        ASSERT_EQ(run("chown -R nobody: " + serverDir.string()), 0);
        fs::permissions(tmp.path(), fs::perms(0755));
        fs::permissions(tmp.path() / "server", fs::perms(0755));
    }
    fs::permissions(serverDir / "up/a/f1", fs::perms(0600));
    fs::permissions(serverDir / "up/a/f7", fs::perms(0640));
    fs::permissions(serverDir / "refused/locked", fs::perms(0555));
    Served server = start(extra);
    auto w = worker(server);

    const Json up = w->run(Direction::Upload, (tmp.path() / "up").string(), server.top + "/up", true);
    ASSERT_EQ(up["state"], "done") << up.dump();
    expectSameFiles(tmp.path() / "up", serverDir / "up", true);
    EXPECT_EQ(fs::status(serverDir / "up/a/f1").permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(fs::status(serverDir / "up/a/f7").permissions() & fs::perms::all, fs::perms(0640));

    const Json refused =
        w->run(Direction::Upload, (tmp.path() / "refused").string(), server.top + "/refused", true);
    ASSERT_EQ(refused["state"], "error") << refused.dump();
    const std::string text = refused["message"];
    EXPECT_NE(text.find(server.top + "/refused/locked/g"), std::string::npos) << text;
    EXPECT_NE(text.find("[SFTP(3)]"), std::string::npos) << text;
    expectSameFiles(tmp.path() / "refused", serverDir / "refused", false);
    EXPECT_TRUE(fs::is_empty(serverDir / "refused/locked"));
    fs::permissions(serverDir / "refused/locked", fs::perms(0755));
}

TEST_P(SftpBatchJobs, CancelMidBatchLeavesNoPartialFile) {
    for (int i = 0; i < 400; ++i) {
        writeFile(serverDir / "down" / ("f" + std::to_string(i)), randomBytes(4096, i));
        writeFile(tmp.path() / "up" / ("f" + std::to_string(i)), randomBytes(4096, i));
    }
    Served server = start();
    auto w = worker(server);
    int starts = 0;
    std::shared_ptr<std::atomic<bool>> flag;
    w->events.onEvent = [&](const Json& e) {
        if (e["state"] == "active" && !e["current"].is_null() && ++starts == 40 && flag) flag->store(true);
    };
    for (const bool upload : {false, true}) {
        starts = 0;
        flag = std::make_shared<std::atomic<bool>>(false);
        const auto d = upload ? Direction::Upload : Direction::Download;
        const fs::path local = tmp.path() / (upload ? "up" : "down");
        const auto job = w->send(d, local.string(), server.top + (upload ? "/up" : "/down"), true, flag);
        const Json end = w->events.waitFinal(job.id);
        EXPECT_EQ(end["state"], "cancelled") << end.dump();
        if (upload) {
            expectSameFiles(local, serverDir / "up", false);
            EXPECT_LT(treeOf(serverDir / "up").size(), 400u);
        } else {
            expectSameFiles(serverDir / "down", local, false);
            EXPECT_LT(treeOf(local).size(), 400u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, SftpBatchJobs, ::testing::Values(1, 2),
                         [](const auto& info) { return "n" + std::to_string(info.param); });

// The count is optional; anything but a whole number from 1 to 10 is refused
// before any connection is made.
TEST(ParallelSetting, ConnectTakesOneToTenConnections) {
    TempHome home;
    TempDir tmp{"vt-parallel-setting"};
    fs::create_directories(tmp.path() / "server/pub");
    Served server = serve("ftp", tmp.path() / "server", tmp.path());
    ASSERT_TRUE(server.process->ok()) << server.process->error();
    CommandHost host;
    const std::string bad = "invalid args `simultaneousTransfers` for command `connect`: ";
    struct Case {
        Json value;  // null: left out
        bool ok;
    } cases[] = {{nullptr, true}, {1, true},   {10, true},   {0, false},
                 {11, false},     {-2, false}, {"4", false}, {2.5, false}};
    for (const auto& c : cases) {
        Json args{{"params", server.wire}};
        if (!c.value.is_null()) args["simultaneousTransfers"] = c.value;
        Reply r = host.call("connect", args);
        EXPECT_EQ(r.has_value(), c.ok) << c.value.dump() << ": " << (r ? "" : r.error().message);
        if (r) {
            host.call("disconnect", {{"sessionId", (*r)["sessionId"]}});
        } else {
            EXPECT_TRUE(r.error().message.starts_with(bad)) << r.error().message;
        }
    }
}

}  // namespace
}  // namespace vt::test
