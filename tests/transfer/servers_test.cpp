// Transfers end to end over real servers on loopback: connect through the
// session registry, queue with enqueue_transfer, watch the `transfer` events.
// pyftpdlib serves FTP, OpenSSH's sshd serves SFTP; a scripted FTP server and
// an asyncssh server play the hostile listings real servers won't send.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "core/wire_parse.hpp"
#include "fake_ftp_server.hpp"
#include "sftp/sftp_env.hpp"
#include "support/server_process.hpp"
#include "transfer/recorder.hpp"

namespace vt::test {
namespace {
namespace fs = std::filesystem;

// Every process below `root`, found through the parent ids in /proc.
std::vector<pid_t> descendants(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        children[ppid].push_back(std::stoi(name));
    }
    std::vector<pid_t> out, todo{root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        for (pid_t c : children[p]) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

ClientKeys& clientKeys() {
    static ClientKeys keys;
    return keys;
}

class RealServers : public ::testing::TestWithParam<std::string> {
protected:
    TempHome home;
    TempDir tmp{"vt-transfer-real"};
    fs::path serverDir = tmp.path() / "server";
    fs::path localDir = tmp.path() / "local";
    std::unique_ptr<ServerProcess> server;
    std::uint16_t port = 0;
    CommandHost host;

    bool sftp() const { return GetParam() == "sftp"; }

    void SetUp() override {
        fs::create_directories(serverDir);
        fs::create_directories(localDir);
        start();
    }
    void start() {
        std::vector<std::string> argv;
        if (sftp()) {
            argv = {sourcePath("tests/servers/sftp/sshd.sh"), "--dir", (tmp.path() / "sshd").string(),
                    "--authorized-keys", clientKeys().authorized};
        } else {
            argv = {sourcePath("tests/servers/ftp/pyftpd.py"),
                    "--root",
                    serverDir.string(),
                    "--user",
                    "u",
                    "--password",
                    "p"};
        }
        if (port) {
            argv.push_back("--port");
            argv.push_back(std::to_string(port));
        }
        // The launchers need only the system's own tools and Python.
        server = std::make_unique<ServerProcess>(
            argv, std::chrono::seconds(20),
            std::vector<std::pair<std::string, std::string>>{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
        ASSERT_TRUE(server->ok()) << server->error();
        port = server->port();
    }
    // A server restart drops every connection it had, the workers' included.
    // sshd serves each connection from a process in a session of its own, so
    // those are ended one by one.
    void restart() {
        const auto connections = descendants(server->pid());
        server.reset();
        for (pid_t p : connections) ::kill(p, SIGKILL);
        start();
    }

    Json params() const {
        if (sftp())
            return {{"protocol", "sftp"},
                    {"host", "127.0.0.1"},
                    {"port", port},
                    {"user", currentUser()},
                    {"keyPath", clientKeys().plain}};
        return {{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", port}, {"user", "u"}, {"password", "p"}};
    }
    // Connects, trusting an SSH host key on first sight as the window does.
    std::string connect() {
        Json p = params();
        Reply r = host.call("connect", {{"params", p}});
        if (!r && r.error().message.starts_with("HOSTKEY_UNKNOWN|")) {
            p["trustHostKey"] = r.error().message.substr(r.error().message.rfind('|') + 1);
            r = host.call("connect", {{"params", p}});
        }
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? (*r)["sessionId"].get<std::string>() : "";
    }
    // The server's name for a path below its folder: FTP serves the folder as
    // "/", SFTP sees the real file system.
    std::string remote(const std::string& rel) const {
        return sftp() ? (serverDir / rel).string() : "/" + rel;
    }
    std::string local(const std::string& rel) const { return (localDir / rel).string(); }

    Reply enqueue(const std::string& s, const char* direction, const std::string& localPath,
                  const std::string& remotePath, bool isDir) {
        return host.call("enqueue_transfer", {{"sessionId", s},
                                              {"direction", direction},
                                              {"localPath", localPath},
                                              {"remotePath", remotePath},
                                              {"isDir", isDir}});
    }
    // A call as the page makes it: the arguments go through the wire's text,
    // so names in their exact form come back to the host as their bytes.
    Reply callWire(const std::string& name, const Json& args) {
        auto parsed = parseWireJson(jsonText(args, true));
        EXPECT_TRUE(parsed.has_value());
        return host.call(name, parsed ? *parsed : Json());
    }
    Json run(const std::string& s, const char* direction, const std::string& localPath,
             const std::string& remotePath, bool isDir) {
        Reply id = enqueue(s, direction, localPath, remotePath, isDir);
        EXPECT_TRUE(id) << (id ? "" : id.error().message);
        return id ? host.events.waitFinal(id->get<std::uint64_t>()) : Json();
    }
};

INSTANTIATE_TEST_SUITE_P(Protocols, RealServers, ::testing::Values("ftp", "sftp"),
                         [](const auto& info) { return info.param; });

TEST_P(RealServers, OneFileEachWay) {
    const std::string payload = randomBytes(300000);
    writeFile(localDir / "up.bin", payload);
    const std::string s = connect();
    EXPECT_EQ(run(s, "upload", local("up.bin"), remote("up.bin"), false)["state"], "done");
    EXPECT_EQ(readFile(serverDir / "up.bin"), payload);
    Json down = run(s, "download", local("down.bin"), remote("up.bin"), false);
    EXPECT_EQ(down["state"], "done") << down.dump();
    EXPECT_EQ(down["total"], 300000);
    EXPECT_EQ(readFile(localDir / "down.bin"), payload);
}

TEST_P(RealServers, QuickMegabyteFileGivesTheExactSequence) {
    writeFile(serverDir / "one.bin", randomBytes(1 << 20));
    const std::string s = connect();
    ASSERT_EQ(run(s, "download", local("warm.bin"), remote("one.bin"), false)["state"], "done");
    const auto start = std::chrono::steady_clock::now();
    const auto id = enqueue(s, "download", local("one.bin"), remote("one.bin"), false)->get<std::uint64_t>();
    host.events.waitFinal(id);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100))
        GTEST_SKIP() << "the copy took longer than the throttle interval on this machine";
    auto event = [&](const char* state, std::uint64_t transferred, Json total, Json current) {
        return Json{{"id", id},          {"state", state},     {"transferred", transferred},
                    {"total", total},    {"current", current}, {"message", nullptr},
                    {"skipped", nullptr}};
    };
    EXPECT_EQ(host.events.of(id),
              (std::vector<Json>{event("queued", 0, nullptr, nullptr), event("active", 0, nullptr, nullptr),
                                 event("active", 0, 1048576, remote("one.bin")),
                                 event("done", 1048576, 1048576, nullptr)}));
}

TEST_P(RealServers, FolderTreesEachWayWithEmptyFolders) {
    writeFile(localDir / "tree/a.txt", "A");
    writeFile(localDir / "tree/sub/b.txt", "BB");
    fs::create_directories(localDir / "tree/empty/emptier");
    fs::create_directories(localDir / "tree/sub/none");
    const std::vector<std::string> tree{"a.txt", "empty/",    "empty/emptier/",
                                        "sub/",  "sub/b.txt", "sub/none/"};
    const std::string s = connect();
    // With and without a trailing slash, and again onto the folders it made.
    for (const std::string& target : {remote("up"), remote("up") + "/", remote("up")}) {
        Json up = run(s, "upload", local("tree"), target, true);
        EXPECT_EQ(up["state"], "done") << target << ": " << up.dump();
        EXPECT_EQ(up["total"], 3);
    }
    EXPECT_EQ(treeOf(serverDir / "up"), tree);

    // Downloading over an existing local file replaces it.
    writeFile(localDir / "back/sub/b.txt", "an older, longer b");
    Json down = run(s, "download", local("back"), remote("up"), true);
    EXPECT_EQ(down["state"], "done") << down.dump();
    EXPECT_EQ(treeOf(localDir / "back"), tree);
    EXPECT_EQ(readFile(localDir / "back/sub/b.txt"), "BB");
}

TEST_P(RealServers, FailuresLeaveTheOldFileAndTheNextJobConnectsAnew) {
    writeFile(serverDir / "f.txt", "fresh");
    writeFile(localDir / "f.txt", "old");
    const std::string s = connect();
    Json missing = run(s, "download", local("f.txt"), remote("missing.txt"), false);
    EXPECT_EQ(missing["state"], "error");
    EXPECT_TRUE(missing["message"].get<std::string>().starts_with(remote("missing.txt") + ": "))
        << missing["message"];
    EXPECT_EQ(treeOf(localDir), std::vector<std::string>{"f.txt"}) << "no partial file";
    EXPECT_EQ(readFile(localDir / "f.txt"), "old");

    Json noSource = run(s, "upload", local("nope.txt"), remote("nope.txt"), false);
    EXPECT_EQ(noSource["message"], local("nope.txt") + ": No such file or directory (os error 2)");

    EXPECT_EQ(run(s, "download", local("f.txt"), remote("f.txt"), false)["state"], "done");
    EXPECT_EQ(readFile(localDir / "f.txt"), "fresh");

    // The worker's connection dies while it idles: the job finds the link
    // gone, connects again and carries on.
    restart();
    Json dropped = run(s, "download", local("g.txt"), remote("f.txt"), false);
    EXPECT_EQ(dropped["state"], "done") << dropped.dump();
    EXPECT_EQ(run(s, "download", local("g.txt"), remote("f.txt"), false)["state"], "done");
    EXPECT_EQ(readFile(localDir / "g.txt"), "fresh");
}

TEST_P(RealServers, CancelDuringFolderDownloadStopsAtTheCurrentFile) {
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        writeFile(serverDir / "dir" / name, randomBytes(1 << 21));
    const std::string bPath = sftp() ? remote("dir/b.bin") : "/dir/b.bin";
    // Cancel the moment b.bin starts: the flag is read after its first chunk.
    host.events.onEvent = [&](const Json& e) {
        if (e["state"] == "active" && e["current"] == bPath)
            (void)host.call("cancel_transfer", {{"id", e["id"]}});
    };
    const std::string s = connect();
    Json final = run(s, "download", local("dir"), remote("dir"), true);
    EXPECT_EQ(final["state"], "cancelled") << final.dump();
    EXPECT_EQ(treeOf(localDir / "dir"), std::vector<std::string>{"a.bin"});
    EXPECT_EQ(fs::file_size(localDir / "dir/a.bin"), 1u << 21);

    // The cancelled job kept the connection; the next job goes through.
    host.events.onEvent = nullptr;
    EXPECT_EQ(run(s, "download", local("dir"), remote("dir"), true)["state"], "done");
    EXPECT_EQ(treeOf(localDir / "dir"), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
}

TEST_P(RealServers, DisconnectLetsTheQueuedJobsFinish) {
    writeFile(serverDir / "big.bin", randomBytes(4 << 20));
    const std::string s = connect();
    const auto a = enqueue(s, "download", local("a.bin"), remote("big.bin"), false)->get<std::uint64_t>();
    const auto b = enqueue(s, "download", local("b.bin"), remote("big.bin"), false)->get<std::uint64_t>();
    EXPECT_EQ(host.call("disconnect", {{"sessionId", s}}).value(), nullptr);
    EXPECT_EQ(enqueue(s, "download", local("c.bin"), remote("big.bin"), false).error().message,
              "Not connected");
    EXPECT_EQ(host.events.waitFinal(a)["state"], "done");
    EXPECT_EQ(host.events.waitFinal(b)["state"], "done");
    EXPECT_EQ(fs::file_size(localDir / "b.bin"), 4u << 20);
}

// A link to a sibling folder is copied as that folder; links that lead back
// into the folders being copied, or nowhere, are left out and named.
TEST_P(RealServers, FolderDownloadFollowsLinksToFoldersAndSkipsLoopsAndBrokenLinks) {
    writeFile(serverDir / "tree/a/x.txt", "x");
    writeFile(serverDir / "tree/b/y.txt", "y");
    fs::create_directory_symlink("../b", serverDir / "tree/a/sib");
    fs::create_directory_symlink("..", serverDir / "tree/b/up");
    fs::create_symlink("nowhere", serverDir / "tree/broken");
    const std::string s = connect();
    Json final = run(s, "download", local("down"), remote("tree"), true);
    ASSERT_EQ(final["state"], "done") << final.dump();
    EXPECT_EQ(treeOf(localDir / "down"),
              (std::vector<std::string>{"a/", "a/sib/", "a/sib/y.txt", "a/x.txt", "b/", "b/y.txt"}));
    EXPECT_EQ(readFile(localDir / "down/a/sib/y.txt"), "y");
    ASSERT_TRUE(final["skipped"].is_array()) << final.dump();
    std::vector<std::string> skipped = final["skipped"];
    // pyftpdlib's machine listing (MLSD) leaves out a link it cannot follow,
    // so over FTP the broken link is never seen.
    ASSERT_EQ(skipped.size(), sftp() ? 3u : 2u) << final.dump();
    // In walk order: a's sibling link reaches b's "up" (named through the
    // link by FTP, by where it resolves by SFTP), then b's own "up", then the
    // broken link (SFTP only).
    EXPECT_TRUE(skipped[0].starts_with("Skipped link \"" + remote(sftp() ? "tree/b/up" : "tree/a/sib/up") +
                                       "\": it leads back to \""))
        << skipped[0];
    EXPECT_EQ(skipped[1], "Skipped link \"" + remote("tree/b/up") + "\": it leads back to \"" +
                              remote("tree") + "\", a folder this download is already in");
    if (sftp()) {
        EXPECT_TRUE(skipped[2].starts_with("Skipped link \"" + remote("tree/broken") +
                                           "\": its target cannot be reached ("))
            << skipped[2];
    }
}

// SFTP carries names as bytes. pyftpdlib decodes command lines with
// replacement, so it cannot hold such names; the scripted server below
// covers FTP.
TEST_P(RealServers, NamesThatAreNotUtf8AreListedCopiedRenamedAndDeleted) {
    if (!sftp()) GTEST_SKIP() << "pyftpdlib replaces bytes that are not UTF-8";
    writeFile(serverDir / "names/caf\xE8.txt", "e8");
    writeFile(serverDir / "names/caf\xE9.txt", "e9");
    const std::string s = connect();
    Reply listed = callWire("remote_list", {{"sessionId", s}, {"path", exactText(remote("names"))}});
    ASSERT_TRUE(listed) << listed.error().message;
    Json entries = (*listed)["entries"];
    ASSERT_EQ(entries.size(), 2u);
    if (entries[0]["rawName"] != exactText("caf\xE8.txt")) std::swap(entries[0], entries[1]);
    EXPECT_EQ(jsonText(entries[0]["name"], true), R"("caf\ufffd.txt")");
    EXPECT_EQ(jsonText(entries[0]["path"], true), jsonText(exactText(remote("names/caf\xE8.txt")), true));
    EXPECT_EQ(entries[1]["rawName"], exactText("caf\xE9.txt"));

    // Each one downloaded by its path to a local file of the same bytes.
    for (const Json& e : entries) {
        Reply id = callWire("enqueue_transfer",
                            {{"sessionId", s},
                             {"direction", "download"},
                             {"localPath", exactText(local("")) + e["rawName"].get<std::string>()},
                             {"remotePath", e["path"]},
                             {"isDir", false}});
        ASSERT_TRUE(id) << id.error().message;
        EXPECT_EQ(host.events.waitFinal(id->get<std::uint64_t>())["state"], "done");
    }
    EXPECT_EQ(readFile(localDir / "caf\xE8.txt"), "e8");
    EXPECT_EQ(readFile(localDir / "caf\xE9.txt"), "e9");

    // One renamed, the other deleted, each by its path.
    Reply renamed = callWire(
        "remote_rename",
        {{"sessionId", s}, {"from", entries[0]["path"]}, {"to", exactText(remote("names/caf\xEA.txt"))}});
    ASSERT_TRUE(renamed) << renamed.error().message;
    Reply deleted =
        callWire("remote_delete", {{"sessionId", s}, {"path", entries[1]["path"]}, {"isDir", false}});
    ASSERT_TRUE(deleted) << deleted.error().message;
    EXPECT_EQ(treeOf(serverDir / "names"), std::vector<std::string>{"caf\xEA.txt"});
    EXPECT_EQ(readFile(serverDir / "names/caf\xEA.txt"), "e8");

    // A local folder holding both names goes up as two files, byte for byte.
    writeFile(localDir / "up/caf\xE8.txt", "local e8");
    writeFile(localDir / "up/caf\xE9.txt", "local e9");
    Reply id = callWire("enqueue_transfer", {{"sessionId", s},
                                             {"direction", "upload"},
                                             {"localPath", exactText(local("up"))},
                                             {"remotePath", remote("up")},
                                             {"isDir", true}});
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(host.events.waitFinal(id->get<std::uint64_t>())["state"], "done");
    EXPECT_EQ(readFile(serverDir / "up/caf\xE8.txt"), "local e8");
    EXPECT_EQ(readFile(serverDir / "up/caf\xE9.txt"), "local e9");
}

std::vector<FakeStep> concat(std::vector<FakeStep> a, const std::vector<FakeStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Downloads the scripted server's folder /d into a fresh target folder.
struct FtpFolderDownload {
    TempDir tmp{"vt-transfer-hostile"};
    Json final;
    std::vector<std::vector<std::string>> transcripts;

    explicit FtpFolderDownload(const std::string& listing, std::vector<FakeStep> after = {}) {
        using namespace fake;
        FakeFtpServer server({concat(
            concat(login(), {on("CWD /d", "250 Ok"), on("PWD", "257 \"/d\""), pasv(), send("LIST", listing)}),
            after)});
        ConnParams p;
        p.host = "127.0.0.1";
        p.port = server.port();
        p.user = "u";
        p.password = "p";
        WorkerHarness w([p] { return openFtpSession(p); });
        final = w.run(Direction::Download, target().string(), "/d", true);
        w.finish();
        transcripts = server.transcripts();
    }
    fs::path target() const { return tmp.path() / "target"; }
};

// Names a hostile FTP server can put in a listing. The parser may drop some
// of them; whatever it keeps must not take a download outside its target.
TEST(HostileListings, FtpNamesStayInsideTheTarget) {
    const std::string line = "-rw-r--r-- 1 o g 4 Jan 01 2020 ";
    struct Case {
        const char* name;
        std::string lines;
        const char* refused;  // the name the error must quote, when the parser keeps the entry
    } cases[] = {
        {"parent", line + "../evil\r\n", "\"../evil\""},
        {"absolute", line + "/etc/x\r\n", "\"/etc/x\""},
        {"nested", line + "a/b\r\n", "\"a/b\""},
        {"dot folders", "drwxr-xr-x 2 o g 4 Jan 01 2020 .\r\ndrwxr-xr-x 2 o g 4 Jan 01 2020 ..\r\n", nullptr},
        {"empty", line + "\r\n", nullptr},
        {"NUL", line + std::string("x\0y\r\n", 5), nullptr},
        {"CR", line + "x\ry\r\n", nullptr},
    };
    for (const auto& c : cases) {
        FtpFolderDownload d(c.lines);
        if (c.refused) {
            EXPECT_EQ(d.final["state"], "error") << c.name;
            EXPECT_NE(d.final["message"].get<std::string>().find(c.refused), std::string::npos) << d.final;
        }
        EXPECT_EQ(treeOf(d.tmp.path()), std::vector<std::string>{"target/"}) << c.name << ": " << d.final;
        EXPECT_FALSE(fs::exists("/etc/x"));
        for (const auto& t : d.transcripts)
            for (const auto& cmd : t) EXPECT_FALSE(cmd.starts_with("RETR")) << c.name << ": " << cmd;
    }
}

TEST(HostileListings, FtpFileAndLinkOfTheSameNameLandInsideOnce) {
    using namespace fake;
    FtpFolderDownload d(
        "-rw-r--r-- 1 o g 4 Jan 01 2020 same\r\nlrwxrwxrwx 1 o g 4 Jan 01 2020 same -> /etc/passwd\r\n",
        {on("CWD /d/same", "550 Not a directory"), on("SIZE /d/same", "213 4"), pasv(),
         send("RETR /d/same", "AAAA"), pasv(), send("RETR /d/same", "BBBB")});
    EXPECT_EQ(d.final["state"], "done") << d.final;
    EXPECT_EQ(treeOf(d.tmp.path()), (std::vector<std::string>{"target/", "target/same"}));
    EXPECT_EQ(readFile(d.target() / "same"), "BBBB");
}

// An FTP server without UTF-8 names sends the bytes its disk holds: the name
// is listed, downloaded and deleted by exactly those bytes.
TEST(ExactNames, FtpNameThatIsNotUtf8IsDownloadedAndDeletedByItsBytes) {
    using namespace fake;
    TempDir tmp{"vt-transfer-ftp-bytes"};
    const std::string line = "-rw-r--r-- 1 o g 2 Jan 01 2020 ";
    FakeFtpServer server(
        {concat(login(), {on("PWD", "257 \"/\""), on("CWD /d", "250 Ok"), on("PWD", "257 \"/d\""), pasv(),
                          send("LIST", line + "caf\xE8.txt\r\n" + line + "caf\xE9.txt\r\n"),
                          on("DELE /d/caf\xE8.txt", "250 Deleted")}),
         concat(login(), {on("SIZE /d/caf\xE8.txt", "213 2"), pasv(), send("RETR /d/caf\xE8.txt", "e8")})});
    CommandHost host;
    auto wire = [&](const std::string& name, const Json& args) {
        return host.call(name, *parseWireJson(jsonText(args, true)));
    };
    Reply connected = host.call(
        "connect",
        {{"params", {{"host", "127.0.0.1"}, {"port", server.port()}, {"user", "u"}, {"password", "p"}}}});
    ASSERT_TRUE(connected) << connected.error().message;
    const std::string s = (*connected)["sessionId"];
    Reply listed = wire("remote_list", {{"sessionId", s}, {"path", "/d"}});
    ASSERT_TRUE(listed) << listed.error().message;
    const Json& e8 = (*listed)["entries"][0];
    EXPECT_EQ(jsonText(e8["path"], true), R"("/d/caf\udce8.txt")");
    EXPECT_NE((*listed)["entries"][1]["path"], e8["path"]);

    Reply id = wire("enqueue_transfer", {{"sessionId", s},
                                         {"direction", "download"},
                                         {"localPath", (tmp.path() / "e8.txt").string()},
                                         {"remotePath", e8["path"]},
                                         {"isDir", false}});
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(host.events.waitFinal(id->get<std::uint64_t>())["state"], "done");
    EXPECT_EQ(readFile(tmp.path() / "e8.txt"), "e8");
    Reply deleted = wire("remote_delete", {{"sessionId", s}, {"path", e8["path"]}, {"isDir", false}});
    EXPECT_TRUE(deleted) << deleted.error().message;
    EXPECT_TRUE(server.mismatches().empty()) << server.mismatches()[0];
}

// The SFTP session may drop such names itself; either way nothing may land
// outside the target, and a name that does reach the walk is refused.
TEST(HostileListings, SftpNamesStayInsideTheTarget) {
    TempHome home;
    TempDir root{"vt-transfer-odd-root"};
    TempDir keys{"vt-transfer-odd-keys"};
    TempDir tmp{"vt-transfer-odd"};
    writeFile(root.path() / "ok.txt", "ok");
    auto server = startAsyncssh({"--odd-names", "--root", root.str(), "--host-key-dir", keys.str()});
    ASSERT_TRUE(server->ok()) << server->error();
    ConnParams p = sftpParams(server->port(), "tester");
    p.password = "secret";
    const SshPaths paths = sshPaths(home);
    WorkerHarness w([p, paths] { return connectTrusting(p, paths); });
    Json final = w.run(Direction::Download, (tmp.path() / "target").string(), "/", true);
    w.finish();
    if (final["state"] == "error") {
        const std::string msg = final["message"];
        EXPECT_TRUE(msg.find("\"../escape\"") != std::string::npos ||
                    msg.find("\"a/b\"") != std::string::npos)
            << msg;
        EXPECT_EQ(treeOf(tmp.path()), std::vector<std::string>{"target/"});
    } else {
        EXPECT_EQ(final["state"], "done") << final;
        EXPECT_EQ(treeOf(tmp.path()), (std::vector<std::string>{"target/", "target/ok.txt"}));
    }
    EXPECT_FALSE(fs::exists(root.path().parent_path() / "escape"));
}

}  // namespace
}  // namespace vt::test
