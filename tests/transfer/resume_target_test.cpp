// Downloads that continue a shorter local file the user chose to keep, against
// vsftpd and sshd behind a counting relay: only the missing bytes and one
// chunk of overlap cross the wire, a file that is not the start of the remote
// one is fetched whole, and a cancelled or failed job leaves the old file
// exactly as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <mutex>

#include "core/json.hpp"
#include "sftp/sftp_env.hpp"
#include "support/server_process.hpp"
#include "support/tcp_relay.hpp"
#include "transfer/file_copy.hpp"
#include "transfer/local_files.hpp"
#include "transfer/run_job.hpp"

namespace vt::test {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 3 * 1024 * 1024 + 4321;
constexpr std::size_t kHeld = 2 * 1024 * 1024 + 999;

const std::string& payload() {
    static const std::string p = randomBytes(kFileSize, 21);
    return p;
}

// Keeps the job's last transfer event, and shows each to `onEvent`.
class Events final : public EventSink {
public:
    Json final;
    std::function<void(const Json&)> onEvent;

    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard lock(mu_);
        if (name != "transfer") return;
        final = payload;
        if (onEvent) onEvent(payload);
    }

private:
    std::mutex mu_;
};

using Pause = std::function<bool(std::chrono::milliseconds)>;
const Pause kGoOn = [](std::chrono::milliseconds) { return true; };

struct Endpoint {
    TempDir dir{"vt-resume-target"};
    fs::path serverDir;
    std::string remoteDir;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<TcpRelay> relay;
    ConnParams params;
    SshPaths paths;
    TempHome home;
    std::uint64_t login = 0;
};

ClientKeys& clientKeys() {
    static ClientKeys keys;
    return keys;
}

std::unique_ptr<Endpoint> start(const std::string& protocol) {
    auto e = std::make_unique<Endpoint>();
    if (protocol == "sftp") {
        e->serverDir = e->dir.path() / "files";
        e->remoteDir = e->serverDir.string();
        writeFile(e->serverDir / "file.bin", payload());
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
        e->serverDir = e->dir.path() / "root" / "pub";
        e->remoteDir = "/pub";
        writeFile(e->serverDir / "file.bin", payload());
        const auto ports = TcpRelay::freePorts("127.0.0.1", "127.0.0.2", 8);
        if (ports.empty()) return e;
        e->server = std::make_unique<ServerProcess>(std::vector<std::string>{
            sourcePath("tests/servers/ftp/vsftpd.sh"), (e->dir.path() / "root").string(), "--passive-ports",
            std::to_string(ports.front()) + "-" + std::to_string(ports.back()), "--plain"});
        if (!e->server->ok()) return e;
        e->relay = std::make_unique<TcpRelay>("127.0.0.2", "127.0.0.1", e->server->port(), ports);
        e->params.protocol = Protocol::Ftp;
        e->params.host = "127.0.0.2";
        e->params.port = e->relay->port();
        e->params.user = "";  // anonymous
    }
    e->relay->resetCount();
    if (auto s = openSession(e->params, e->paths)) (*s)->close();
    e->login = e->relay->carried();
    return e;
}

class ResumeTarget : public ::testing::TestWithParam<std::string> {
public:
    struct Run {
        Json final;
        std::uint64_t carried;  // less the login
    };

protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        e = start(GetParam());
        ASSERT_TRUE(e->server && e->server->ok()) << (e->server ? e->server->error() : "no free ports");
        ASSERT_TRUE(e->relay && e->relay->ok());
    }

    // `pause` stands in for the wait before each new try after a cut.
    Run download(const fs::path& local, bool resume, std::vector<std::uint64_t> cuts = {},
                 Pause pause = kGoOn) {
        return run(Direction::Download, local, "file.bin", resume, std::move(cuts), std::move(pause));
    }
    // Uploads the whole payload to `name` in the server's folder. vsftpd's
    // anonymous account writes as another user: the file must let it.
    Run upload(const std::string& name, bool resume, std::vector<std::uint64_t> cuts = {},
               Pause pause = kGoOn) {
        writeFile(localDir.path() / "source.bin", payload());
        if (fs::exists(e->serverDir / name)) fs::permissions(e->serverDir / name, fs::perms(0666));
        return run(Direction::Upload, localDir.path() / "source.bin", name, resume, std::move(cuts),
                   std::move(pause));
    }
    Run run(Direction d, const fs::path& local, const std::string& remoteName, bool resume,
            std::vector<std::uint64_t> cuts, Pause pause) {
        static std::uint64_t nextId = 1;
        Events events;
        events.onEvent = onEvent;
        TransferJob job{nextId++,
                        d,
                        local.string(),
                        e->remoteDir + "/" + remoteName,
                        false,
                        cancel,
                        std::make_shared<const RetryPolicy>(RetryPolicy{.pause = std::move(pause)}),
                        resume};
        e->relay->resetCount();
        e->relay->cutAfter(std::move(cuts));
        std::unique_ptr<RemoteSession> connection;
        const SessionOpener open = [&] { return openSession(e->params, e->paths); };
        runJob(job, connection, open, events);
        connection.reset();
        const std::uint64_t carried = e->relay->carried();
        return {events.final, carried - std::min(carried, e->login)};
    }

    // Names in the folder other than the target's own: part files left behind.
    static std::vector<std::string> leftovers(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& it : fs::directory_iterator(dir))
            if (it.path().filename() != "file.bin" && it.path().filename() != "source.bin")
                out.push_back(it.path().filename().string());
        return out;
    }

    std::unique_ptr<Endpoint> e;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::function<void(const Json&)> onEvent;
    TempDir localDir{"vt-resume-target-local"};
};

// The file is whole, and only the rest and one chunk of overlap (read back
// for an upload) crossed, plus the protocol's own chatter: a few KiB for
// FTP's commands outside the count, more for SFTP's framing.
void expectResumed(const ResumeTarget::Run& r, const fs::path& file) {
    ASSERT_EQ(r.final["state"], "done") << r.final.dump();
    EXPECT_EQ(r.final["transferred"], kFileSize);
    EXPECT_TRUE(readFile(file) == payload()) << "the resumed file differs";
    const std::uint64_t rest = kFileSize - kHeld + kResumeOverlap;
    EXPECT_GE(r.carried, rest);
    EXPECT_LE(r.carried, rest + 128 * 1024);
}

TEST_P(ResumeTarget, ContinuesTheShorterFileWithOnlyTheRestAndOneChunkOfOverlap) {
    const fs::path target = localDir.path() / "file.bin";
    writeFile(target, payload().substr(0, kHeld));
    expectResumed(download(target, true), target);
    EXPECT_EQ(leftovers(localDir.path()), std::vector<std::string>{});
}

TEST_P(ResumeTarget, AFileThatIsNotTheStartOfTheRemoteOneIsFetchedWhole) {
    const fs::path target = localDir.path() / "file.bin";
    std::string other = payload().substr(0, kHeld);
    other[kHeld - 10] ^= 1;  // within the overlap that is compared
    writeFile(target, other);
    Run r = download(target, true);
    ASSERT_EQ(r.final["state"], "done") << r.final.dump();
    EXPECT_TRUE(readFile(target) == payload()) << "the file was not fetched afresh";
    EXPECT_GE(r.carried, kFileSize);
}

TEST_P(ResumeTarget, ATargetLongerThanTheRemoteFileIsFetchedWhole) {
    // The remote file shrank below what is held since the list was made: it
    // is another file, fetched whole.
    const fs::path target = localDir.path() / "file.bin";
    writeFile(target, payload() + "more than the server has");
    Run r = download(target, true);
    ASSERT_EQ(r.final["state"], "done") << r.final.dump();
    EXPECT_TRUE(readFile(target) == payload());
}

TEST_P(ResumeTarget, CancelledOrFailedLeavesTheOldFileExactlyAsItWas) {
    const fs::path target = localDir.path() / "file.bin";
    const std::string old = payload().substr(0, kHeld);
    writeFile(target, old);
    const auto stamp = fs::last_write_time(target);

    // Cancelled after part of the rest came: the user stops it while it waits
    // to try again after a cut.
    Run c = download(target, true, {e->login + 300000}, [&](std::chrono::milliseconds) {
        cancel->store(true);
        return false;
    });
    cancel->store(false);
    EXPECT_EQ(c.final["state"], "cancelled") << c.final.dump();
    EXPECT_TRUE(readFile(target) == old);
    EXPECT_EQ(fs::last_write_time(target), stamp);
    EXPECT_EQ(leftovers(localDir.path()), std::vector<std::string>{}) << "a cancelled job keeps no part file";

    // More cuts than tries: the job fails, the target is untouched, and what
    // came is kept beside it for the next try, which fetches only the rest.
    Run f = download(target, true, std::vector<std::uint64_t>(12, e->login + 80000));
    EXPECT_EQ(f.final["state"], "error") << f.final.dump();
    EXPECT_TRUE(readFile(target) == old);
    EXPECT_EQ(fs::last_write_time(target), stamp);
    EXPECT_EQ(leftovers(localDir.path()), std::vector<std::string>{partFileName("file.bin")});

    Run a = download(target, true);
    ASSERT_EQ(a.final["state"], "done") << a.final.dump();
    EXPECT_TRUE(readFile(target) == payload());
    EXPECT_LE(a.carried, kFileSize - kHeld + kResumeOverlap + 128 * 1024);
}

TEST_P(ResumeTarget, WithoutTheChoiceAnExistingFileIsReplacedWhole) {
    const fs::path target = localDir.path() / "file.bin";
    writeFile(target, payload().substr(0, kHeld));
    Run r = download(target, false);
    ASSERT_EQ(r.final["state"], "done") << r.final.dump();
    EXPECT_TRUE(readFile(target) == payload());
    EXPECT_GE(r.carried, kFileSize);
}

TEST_P(ResumeTarget, UploadContinuesTheShorterRemoteFileAfterComparingItsLastChunk) {
    const fs::path target = e->serverDir / "up.bin";
    writeFile(target, payload().substr(0, kHeld));
    expectResumed(upload("up.bin", true), target);
    EXPECT_EQ(leftovers(e->serverDir), std::vector<std::string>{"up.bin"});

    // A remote file whose last chunk is not the local file's is replaced whole.
    std::string other = payload().substr(0, kHeld);
    other[kHeld - 10] ^= 1;
    writeFile(target, other);
    Run w = upload("up.bin", true);
    ASSERT_EQ(w.final["state"], "done") << w.final.dump();
    EXPECT_TRUE(readFile(target) == payload()) << "the file was not sent afresh";
    EXPECT_GE(w.carried, kFileSize);
}

TEST_P(ResumeTarget, CancelledOrFailedUploadKeepsWhatTheRemoteFileHeld) {
    const fs::path target = e->serverDir / "up.bin";
    const std::string old = payload().substr(0, kHeld);
    auto keptOld = [&](const std::string& what) {
        const std::string now = readFile(target);
        EXPECT_GE(now.size(), old.size()) << what;
        EXPECT_TRUE(payload().starts_with(now)) << what << ": the file holds other bytes than before";
        EXPECT_EQ(leftovers(e->serverDir), std::vector<std::string>{"up.bin"}) << what;
    };

    // Cancelled as the file starts, before the rest went: the file is
    // exactly as it was.
    writeFile(target, old);
    onEvent = [&](const Json& event) {
        if (event["current"].is_string()) cancel->store(true);
    };
    Run early = upload("up.bin", true);
    onEvent = nullptr;
    cancel->store(false);
    EXPECT_EQ(early.final["state"], "cancelled") << early.final.dump();
    EXPECT_TRUE(readFile(target) == old);

    // Cancelled after part of the rest landed, and failed after more cuts
    // than tries: what it held stays, followed by some of the rest.
    Run c = upload("up.bin", true, {e->login + 300000}, [&](std::chrono::milliseconds) {
        cancel->store(true);
        return false;
    });
    cancel->store(false);
    EXPECT_EQ(c.final["state"], "cancelled") << c.final.dump();
    keptOld("cancelled");
    writeFile(target, old);
    Run f = upload("up.bin", true, std::vector<std::uint64_t>(12, e->login + 80000));
    EXPECT_EQ(f.final["state"], "error") << f.final.dump();
    keptOld("failed");

    Run a = upload("up.bin", true);
    ASSERT_EQ(a.final["state"], "done") << a.final.dump();
    EXPECT_TRUE(readFile(target) == payload());
}

INSTANTIATE_TEST_SUITE_P(Protocols, ResumeTarget, ::testing::Values("ftp", "sftp"));

}  // namespace
}  // namespace vt::test
