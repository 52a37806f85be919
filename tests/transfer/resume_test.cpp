// Transfers across dropped connections, against real servers behind a relay
// that cuts every connection after a set number of bytes: vsftpd for FTP and
// FTPS, OpenSSH's sshd for SFTP. Each case checks the copy byte for byte, the
// job's events, one activity-log line per new try, and how many bytes the
// relay carried: a resumed copy sends little more than the file once.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/json.hpp"
#include "sftp/sftp_env.hpp"
#include "support/server_process.hpp"
#include "support/tcp_relay.hpp"
#include "transfer/file_copy.hpp"
#include "transfer/recorder.hpp"
#include "transfer/run_job.hpp"

namespace vt::test {
namespace {
namespace fs = std::filesystem;

class Events final : public EventSink {
public:
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard lock(mu_);
        // The job's own lines (started, finished) are not what is counted here.
        if (name == "transfer")
            transfers.push_back(payload);
        else if (name == "log" && payload["text"].get<std::string>().starts_with("Connection lost while"))
            logs.push_back(payload);
    }
    std::vector<Json> transfers, logs;  // logs: the lines about new tries

private:
    std::mutex mu_;
};

// One real server behind a relay, reached as the client would reach it.
struct Endpoint {
    std::string protocol;
    TempDir dir{"vt-resume"};
    fs::path serverDir;     // where the server keeps the files below
    std::string remoteDir;  // the same folder as the server names it
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<TcpRelay> relay;
    ConnParams params;
    SshPaths paths;
    TempHome home;
    std::uint64_t login = 0;  // counted bytes of a connection that only logs in

    Result<std::unique_ptr<RemoteSession>> open() const { return openSession(params, paths); }
};

ClientKeys& clientKeys() {
    static ClientKeys keys;
    return keys;
}

constexpr std::size_t kFileSize = 3 * 1024 * 1024 + 12345;

const std::string& payload() {
    static const std::string p = randomBytes(kFileSize, 18);
    return p;
}

std::unique_ptr<Endpoint> start(const std::string& protocol) {
    auto e = std::make_unique<Endpoint>();
    e->protocol = protocol;
    if (protocol == "sftp") {
        e->serverDir = e->dir.path() / "files";
        fs::create_directories(e->serverDir);
        e->remoteDir = e->serverDir.string();
        writeFile(e->serverDir / "source.bin", payload());
        e->server = startSshd(clientKeys(), (e->dir.path() / "sshd").string());
        if (!e->server->ok()) return e;
        e->relay = std::make_unique<TcpRelay>("127.0.0.1", "127.0.0.1", e->server->port());
        e->params = sftpParams(e->relay->port(), currentUser());
        e->params.keyPath = clientKeys().plain;
        e->paths = sshPaths(e->home);
        auto first = openSftpSession(e->params, e->paths);
        if (!first && first.error().message.starts_with("HOSTKEY_UNKNOWN|"))
            e->params.trustHostKey = first.error().message.substr(first.error().message.rfind('|') + 1);
    } else {
        // vsftpd serves ROOT/pub to anonymous logins; fixtures go in first.
        e->serverDir = e->dir.path() / "root" / "pub";
        e->remoteDir = "/pub";
        writeFile(e->serverDir / "source.bin", payload());
        const auto ports = TcpRelay::freePorts("127.0.0.1", "127.0.0.2", 8);
        if (ports.empty()) return e;
        std::vector<std::string> argv{sourcePath("tests/servers/ftp/vsftpd.sh"),
                                      (e->dir.path() / "root").string(), "--passive-ports",
                                      std::to_string(ports.front()) + "-" + std::to_string(ports.back())};
        if (protocol == "ftp") argv.push_back("--plain");
        e->server = std::make_unique<ServerProcess>(argv);
        if (!e->server->ok()) return e;
        e->relay = std::make_unique<TcpRelay>("127.0.0.2", "127.0.0.1", e->server->port(), ports);
        e->params.protocol = protocol == "ftp" ? Protocol::Ftp : Protocol::Ftps;
        e->params.host = "127.0.0.2";
        e->params.port = e->relay->port();
        e->params.user = "";                  // anonymous
        e->params.acceptInvalidCerts = true;  // its certificate is self-signed
    }
    e->relay->resetCount();
    if (auto s = e->open()) (*s)->close();
    e->login = e->relay->carried();
    return e;
}

struct Outcome {
    Json final;
    std::vector<Json> transfers, logs;
    std::uint64_t carried = 0;
    int cuts = 0;
};

// `retries` false: the first cut ends the job, as used-up tries would.
// `connection`: the worker's connection the job starts on, if any.
Outcome runThrough(Endpoint& e, Direction d, const std::string& local, const std::string& remote,
                   std::vector<std::uint64_t> cuts, bool retries = true,
                   std::unique_ptr<RemoteSession> connection = nullptr) {
    static std::uint64_t nextId = 1;
    RetryPolicy policy{.pause = [](std::chrono::milliseconds) { return true; }};
    if (!retries) policy.pauses.clear();
    TransferJob job{nextId++,
                    d,
                    local,
                    remote,
                    false,
                    std::make_shared<std::atomic<bool>>(false),
                    std::make_shared<const RetryPolicy>(std::move(policy))};
    e.relay->resetCount();
    e.relay->cutAfter(std::move(cuts));
    const int cutsBefore = e.relay->cuts();
    Events events;
    const SessionOpener open = [&] { return e.open(); };
    runJob(job, connection, open, events);
    connection.reset();
    return {events.transfers.back(), events.transfers, events.logs, e.relay->carried(),
            e.relay->cuts() - cutsBefore};
}

class Resume : public ::testing::TestWithParam<std::tuple<std::string, Direction>> {
protected:
    // As in the application: a write to a connection the relay cut fails
    // with EPIPE rather than ending the process (TLS writes go through
    // OpenSSL's plain write()).
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
    static void TearDownTestSuite() { endpoints().clear(); }
    static std::map<std::string, std::unique_ptr<Endpoint>>& endpoints() {
        static std::map<std::string, std::unique_ptr<Endpoint>> all;
        return all;
    }
    Endpoint& endpoint() {
        auto& e = endpoints()[protocol()];
        if (!e) e = start(protocol());
        return *e;
    }
    std::string protocol() const { return std::get<0>(GetParam()); }
    Direction direction() const { return std::get<1>(GetParam()); }
};

TEST_P(Resume, CutsAreSurvivedWithTheFileWholeAndLittleSentTwice) {
    Endpoint& e = endpoint();
    ASSERT_TRUE(e.server && e.server->ok()) << (e.server ? e.server->error() : "no free ports");
    ASSERT_TRUE(e.relay && e.relay->ok());
    const bool down = direction() == Direction::Download;
    const std::string verb = down ? "receiving " : "sending ";
    TempDir localDir{"vt-resume-local"};
    writeFile(localDir.path() / "source.bin", payload());

    int n = 0;
    auto run = [&](std::vector<std::uint64_t> cuts) {
        const std::string name = "copy" + std::to_string(n++) + ".bin";
        Outcome o = down ? runThrough(e, direction(), (localDir.path() / name).string(),
                                      e.remoteDir + "/source.bin", cuts)
                         : runThrough(e, direction(), (localDir.path() / "source.bin").string(),
                                      e.remoteDir + "/" + name, cuts);
        return std::make_pair(o, down ? localDir.path() / name : e.serverDir / name);
    };
    // Without cuts: the bytes a whole copy takes.
    auto [clean, cleanFile] = run({});
    ASSERT_EQ(clean.final["state"], "done") << clean.final.dump();
    const std::uint64_t whole = clean.carried;
    const std::uint64_t login = e.login;
    const std::uint64_t data = whole - std::min(whole, login);

    // FTP's data connection ends with the file's last byte; an SFTP stream
    // goes on a little after it (answers to reads past the end, the close),
    // so a cut there lands within the last few tens of KiB.
    const std::uint64_t nearEnd = protocol() == "sftp" ? 24 * 1024 : 700;
    struct Case {
        const char* name;
        std::vector<std::uint64_t> cuts;
        bool done;
    } cases[] = {
        {"one cut half-way", {login + data / 2}, true},
        {"three cuts", {login + data / 4, login + data / 4, login + data / 4}, true},
        {"a cut in the first KiB", {login + 512}, true},
        {"a cut near the end", {whole - nearEnd}, true},
        // Twice the cuts the tries can meet: while one cut is being made the
        // relay's count runs on, so on a busy machine one connection can use
        // up two of them.
        {"more cuts than tries", std::vector<std::uint64_t>(12, login + 100000), false},
    };
    for (const Case& c : cases) {
        auto [o, file] = run(c.cuts);
        const std::string what = protocol() + " " + (down ? "download" : "upload") + ", " + c.name;
        if (c.done)
            EXPECT_EQ(o.cuts, static_cast<int>(c.cuts.size())) << what;
        else
            EXPECT_GE(o.cuts, 6) << what;
        // Events: active ... then one final event, transferred never going down.
        ASSERT_GE(o.transfers.size(), 2u) << what;
        std::uint64_t last = 0;
        for (std::size_t i = 0; i + 1 < o.transfers.size(); ++i) {
            EXPECT_EQ(o.transfers[i]["state"], "active") << what << " " << o.transfers[i].dump();
            const auto t = o.transfers[i]["transferred"].get<std::uint64_t>();
            EXPECT_GE(t, last) << what;
            last = t;
        }
        const std::size_t tries = std::min<std::size_t>(c.cuts.size(), 5);
        ASSERT_EQ(o.logs.size(), tries) << what;
        const std::string remote =
            down ? e.remoteDir + "/source.bin" : (localDir.path() / "source.bin").string();
        for (std::size_t i = 0; i < tries; ++i) {
            EXPECT_EQ(o.logs[i]["kind"], "transfer") << what;
            EXPECT_EQ(o.logs[i]["job"], o.final["id"]) << what;
            const char* pauses[] = {"1", "2", "4", "8", "16"};
            EXPECT_EQ(o.logs[i]["text"], "Connection lost while " + verb + remote + "; retrying in " +
                                             pauses[i] + " s (try " + std::to_string(i + 1) + " of 5)")
                << what;
        }
        if (!c.done) {
            EXPECT_EQ(o.final["state"], "error") << what;
            EXPECT_FALSE(o.final["message"].get<std::string>().empty()) << what;
            continue;
        }
        ASSERT_EQ(o.final["state"], "done") << what << " " << o.final.dump();
        EXPECT_EQ(o.final["transferred"], kFileSize) << what;
        EXPECT_TRUE(readFile(file) == payload()) << what << ": the copy differs";
        // Each cut costs a new login and at most one chunk sent again, plus
        // what was on its way when the link went (the relay counts bytes it
        // passed on, not those the far end used).
        const std::uint64_t inFlight = protocol() == "sftp" ? (down ? 4u << 20 : 2u << 20) : 80u << 10;
        EXPECT_LE(o.carried, whole + c.cuts.size() * (login + inFlight)) << what;
    }
}

// Retry in the transfer panel is a new job for the same file: it carries on
// from what the failed job kept, sending little more than the rest, unless
// the remote file's time changed since the kept part began.
TEST_P(Resume, LaterJobCarriesOnFromWhatAFailedOneKept) {
    Endpoint& e = endpoint();
    ASSERT_TRUE(e.server && e.server->ok() && e.relay && e.relay->ok());
    const bool down = direction() == Direction::Download;
    const bool sftp = protocol() == "sftp";
    const std::string big = randomBytes(32 * 1024 * 1024 + 4321, 44);
    const std::uint64_t kept = 28 * 1024 * 1024;
    TempDir localDir{"vt-resume-local"};
    const fs::path local = localDir.path() / "big.bin";
    const std::string name = down ? "big-down.bin" : "big-up.bin";
    const fs::path serverFile = e.serverDir / name;
    writeFile(down ? serverFile : local, big);
    // What may have been on its way when the link went (for SFTP uploads,
    // two channel windows that sshd took but had not written), and for SFTP
    // uploads the 4 MiB end a new job writes again since it may hold holes.
    const std::uint64_t slack = sftp ? (down ? 4u << 20 : 10u << 20) : 80u << 10;
    // SSH adds its packets' framing to the data it carries.
    const double framing = sftp ? 1.02 : 1.0;

    struct Case {
        const char* name;
        bool touched;   // the remote file gets a newer time after the cut
        bool deadLink;  // the retry starts on a connection the link took down while idle
    } cases[] = {{"resumed", false, false},
                 {"the remote file was touched", true, false},
                 {"resumed after the first try found its connection dead", false, true}};
    for (const Case& c : cases) {
        if (c.touched && !down) continue;
        SCOPED_TRACE(c.name);
        Outcome failed =
            runThrough(e, direction(), local.string(), e.remoteDir + "/" + name, {e.login + kept}, false);
        ASSERT_EQ(failed.final["state"], "error") << failed.final.dump();
        if (c.touched)
            fs::last_write_time(serverFile, fs::last_write_time(serverFile) + std::chrono::seconds(5));
        std::unique_ptr<RemoteSession> idle;
        if (c.deadLink) {
            auto opened = e.open();
            ASSERT_TRUE(opened.has_value());
            idle = std::move(*opened);
            e.relay->cutNow();
        }
        Outcome retried =
            runThrough(e, direction(), local.string(), e.remoteDir + "/" + name, {}, true, std::move(idle));
        ASSERT_EQ(retried.final["state"], "done") << retried.final.dump();
        EXPECT_EQ(retried.final["transferred"], big.size());
        EXPECT_TRUE(readFile(down ? local : serverFile) == big) << "the copy differs";
        if (c.touched) {
            EXPECT_GE(retried.carried, big.size()) << "the kept part was built on";
        } else {
            EXPECT_LE(retried.carried,
                      static_cast<std::uint64_t>(framing * static_cast<double>(big.size() - kept)) + e.login +
                          slack + kResumeOverlap)
                << "carried " << retried.carried << " of " << big.size();
        }
        fs::remove(down ? local : serverFile);
        writeFile(down ? serverFile : local, big);
    }
}

// The old remote file stays as it was until the new one is whole, and (over
// SFTP) the new one takes its permissions.
TEST_P(Resume, UploadReplacesTheOldFileOnlyWhenWhole) {
    if (direction() == Direction::Download) GTEST_SKIP() << "uploads only";
    Endpoint& e = endpoint();
    ASSERT_TRUE(e.server && e.server->ok() && e.relay && e.relay->ok());
    TempDir localDir{"vt-resume-local"};
    writeFile(localDir.path() / "new.bin", payload());
    const fs::path old = e.serverDir / "old.bin";
    writeFile(old, "the old contents");
    fs::permissions(old, fs::perms(0640));
    const std::string local = (localDir.path() / "new.bin").string();

    Outcome failed = runThrough(e, Direction::Upload, local, e.remoteDir + "/old.bin",
                                std::vector<std::uint64_t>(6, e.login + 100000));
    EXPECT_EQ(failed.final["state"], "error");
    EXPECT_EQ(readFile(old), "the old contents");

    Outcome done = runThrough(e, Direction::Upload, local, e.remoteDir + "/old.bin", {});
    EXPECT_EQ(done.final["state"], "done") << done.final.dump();
    EXPECT_TRUE(readFile(old) == payload());
    if (protocol() == "sftp") {
        EXPECT_EQ(fs::status(old).permissions(), fs::perms(0640));
    }
}

// A folder job over three connections: a cut drops them all, each goes on
// with the file it had, and no file is sent whole twice.
TEST_P(Resume, FolderOverThreeConnectionsSurvivesCuts) {
    Endpoint& e = endpoint();
    ASSERT_TRUE(e.server && e.server->ok() && e.relay && e.relay->ok());
    const bool down = direction() == Direction::Download;
    TempDir localDir{"vt-resume-local"};
    const std::string name = down ? "tree-down" : "tree-up";
    const fs::path from = down ? e.serverDir / name : localDir.path() / name;
    const fs::path to = down ? localDir.path() / name : e.serverDir / name;
    std::vector<std::string> contents;
    for (int i = 0; i < 6; ++i) {
        contents.push_back(randomBytes(512 * 1024, 30 + i));
        writeFile(from / ("f" + std::to_string(i)), contents.back());
    }
    WorkerHarness w([&] { return e.open(); }, 3);
    e.relay->resetCount();
    const int cutsBefore = e.relay->cuts();
    // Cut at once, so a cut may land anywhere: in a login, a listing or a
    // transfer on any of the three connections.
    e.relay->setCutGrace(std::chrono::milliseconds(0));
    e.relay->cutAfter({3 * e.login + 1024 * 1024, 3 * e.login + 512 * 1024});
    Json final = w.run(direction(), (down ? to : from).string(), e.remoteDir + "/" + name, true);
    e.relay->setCutGrace(std::chrono::milliseconds(50));
    EXPECT_EQ(final["state"], "done") << final.dump();
    EXPECT_EQ(final["transferred"], 6 * 512 * 1024);
    // The second cut counts bytes from the first on; when the job needed
    // fewer than that after reconnecting, it never comes.
    EXPECT_GE(e.relay->cuts() - cutsBefore, 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(readFile(to / ("f" + std::to_string(i))) == contents[static_cast<std::size_t>(i)]) << i;
    EXPECT_LE(e.relay->carried(), 6 * 512 * 1024 + 2 * 3 * (e.login + 4u * 1024 * 1024) + 12 * e.login);
}

INSTANTIATE_TEST_SUITE_P(Protocols, Resume,
                         ::testing::Combine(::testing::Values("ftp", "ftps", "sftp"),
                                            ::testing::Values(Direction::Download, Direction::Upload)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + (std::get<1>(info.param) == Direction::Download
                                                                   ? "_download"
                                                                   : "_upload");
                         });

}  // namespace
}  // namespace vt::test
