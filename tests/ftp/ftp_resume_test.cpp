// Transfer jobs across FTP faults that real servers do not produce on cue,
// against the scripted server: which failures are tried again on a new
// connection, and how a resumed copy copes with a server that will not
// resume or whose file changed meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "fake_ftp_server.hpp"
#include "remote/ftp/ftp_session.hpp"
#include "transfer/local_files.hpp"
#include "transfer/run_job.hpp"

namespace vt::ftp {
namespace {

namespace fs = std::filesystem;
using test::FakeFtpServer;
using test::FakeStep;
using namespace test::fake;

// Passed to the sessions by opener(). Each wait is a few seconds at most, so a test that has to
// run into a limit ends soon; the idle value is also used to script the silent server below.
const FtpTimeouts kQuick{std::chrono::seconds(5), std::chrono::seconds(2), std::chrono::seconds(2)};
// Given to send() and receive() as the reply that closes a transfer, so the cut comes after data
// has already moved and there is something to resume from.
constexpr const char* k426 = "426 Connection closed; transfer aborted.";
// Where an upload of /up.bin goes until it is whole.
const std::string kPart = "/" + partFileName("up.bin");

// Keeps the two kinds of event the tests look at, in order of arrival. The mutex covers adding and
// clearing; the tests read the vectors without it, which is why they do so once runJob() has
// returned.
class Events final : public EventSink {
public:
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard lock(mutex_);
        // The job's own lines (started, finished) are not what is counted here.
        if (name == "transfer")
            transfers.push_back(payload);
        else if (name == "log" && payload["text"].get<std::string>().starts_with("Connection lost while"))
            logs.push_back(payload);
    }
    // One fixture serves all cases of a table, so each case clears first. Otherwise the checks for
    // exactly one log line would also count the lines of the cases before it.
    void clear() {
        std::lock_guard lock(mutex_);
        transfers.clear();
        logs.clear();
    }
    std::vector<Json> transfers, logs;  // logs: the lines about new tries

private:
    std::mutex mutex_;
};

// Puts the login exchange in front of the steps a test cares about, since every new connection has
// to log in again before the job can go on.
std::vector<FakeStep> afterLogin(const std::vector<FakeStep>& steps) {
    auto all = login();
    all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

// A file that cannot be opened gives an empty string, so a missing download shows up as a failed
// comparison and not as an exception.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes that differ from one position to the next, so that a misplaced
// piece shows.
std::string pattern(std::size_t n, unsigned seed) {
    // Without the i / 251 term the bytes would repeat every 256 positions. With seed 1, position 0
    // holds 7 and position 256 holds 8. Neighbouring seeds are 7 apart at every position, so two
    // files made with them share no byte at the same offset.
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
    return s;
}

// The parameters are copied into the returned function, port included, so it holds no reference to
// the server. Every call opens a new session, and the scripted server answers that with its next
// script.
SessionOpener opener(const FakeFtpServer& server) {
    ConnParams p;
    p.protocol = Protocol::Ftp;
    p.host = "127.0.0.1";
    p.port = server.port();
    p.user = "u";
    p.password = "p";
    return [p] { return openFtpSessionWith(p, kQuick); };
}

class FtpResume : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's directory. The removal that follows clears what an earlier run with the same id
        // may have left behind.
        dir_ = fs::temp_directory_path() / ("vt-ftp-resume-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs one job against a server playing one script per connection, with
    // the usual tries but no pauses; `duringPause` runs in each pause.
    Json run(
        FakeFtpServer& server, Direction d, const fs::path& local, const std::string& remote,
        std::function<void()> duringPause = [] {}) {
        SessionOpener open = opener(server);
        std::unique_ptr<RemoteSession> connection;
        // The connection starts out null, so the job has to get its first one from the opener as
        // well as those after a cut. The pause callback holds duringPause by reference, which is
        // fine because the job ends before this function returns.
        TransferJob job{
            1,
            d,
            local.string(),
            remote,
            false,
            cancel,
            std::make_shared<const RetryPolicy>(RetryPolicy{.pause = [&](std::chrono::milliseconds) {
                duringPause();
                return true;
            }})};
        runJob(job, connection, open, events);
        // The client side is closed before the mismatches are read, so what the session does on
        // closing is over by then. Each departure from the script becomes a test failure of its
        // own, whatever state the job reports.
        connection.reset();
        for (const auto& m : server.mismatches()) ADD_FAILURE() << m;
        // The last transfer event carries the final state. This relies on the job having emitted
        // at least one.
        return events.transfers.back();
    }
    // Directory order is unspecified, hence the sort. Part files are listed too, which lets the
    // tests see whether one was left behind or kept.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
    Events events;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

// A server whose FEAT offers MLST, for the time it gives in a fact.
std::vector<FakeStep> loginWithMlst() {
    // Relies on FEAT being the last step of login(): its reply is replaced in place, not added as
    // a further exchange.
    auto steps = login();
    steps.back() = on("FEAT", "211-Features:\r\n SIZE\r\n MLST type*;size*;modify*;\r\n211 End");
    return steps;
}

TEST_F(FtpResume, DownloadCutBy426ResumesWithRestUnlessTheFileChanged) {
    const std::string file = pattern(200000, 1);
    const std::string changed = pattern(200000, 2);
    const std::string size = "213 200000";
    // The server's times as YYYYMMDDHHMMSS. One second more than noon must already count as
    // another file, and so must a time that lies before it.
    const std::string noon = "213 20261201120000", later = "213 20261201120001",
                      earlier = "213 20261130120000";
    // Builds the MLST reply around one modify fact. The last case gives 20261201120000 first and
    // 20261201120000.500 after the cut: the half second alone makes it another file, so the script
    // expects RETR without REST.
    auto mlst = [](const char* modify) {
        return "250-Listing /f\r\n type=file;size=200000;modify=" + std::string(modify) + "; /f\r\n250 End";
    };
    // The cut comes at 100000 bytes and the resume goes back one chunk of 65536, which gives REST
    // 34464. Those 65536 bytes are compared with the part file before anything new is added. After
    // a refused or abandoned restart a new PASV comes before the next RETR. The second scripts
    // hold no SIZE, as the job still knows it from the first connection.
    struct Case {
        const char* name;
        std::vector<FakeStep> first;   // the connection that is cut, once logged in
        std::vector<FakeStep> second;  // the connection after the cut
        std::string expected;          // the file as it lands
        bool withMlst = false;
    } cases[] = {
        {"REST taken: the rest comes after one chunk sent again",
         {on("MDTM /f", noon)},
         {on("MDTM /f", noon), pasv(), on("REST 34464", "350 Restart position accepted"),
          send("RETR /f", file.substr(34464))},
         file},
        {"REST refused: from 0 into an emptied part file",
         {on("MDTM /f", noon)},
         {on("MDTM /f", noon), pasv(), on("REST 34464", "502 Command not implemented"), pasv(),
          send("RETR /f", file)},
         file},
        {"the bytes sent again differ: it all comes again",
         {on("MDTM /f", noon)},
         {on("MDTM /f", noon), pasv(), on("REST 34464", "350 Restart position accepted"),
          send("RETR /f", changed.substr(34464)), pasv(), send("RETR /f", changed)},
         changed},
        // The new file may even begin as the old one did; its time tells.
        {"a newer time: from 0, without REST",
         {on("MDTM /f", noon)},
         {on("MDTM /f", later), pasv(), send("RETR /f", file.substr(0, 150000) + changed.substr(150000))},
         file.substr(0, 150000) + changed.substr(150000)},
        {"an older time is another file too",
         {on("MDTM /f", noon)},
         {on("MDTM /f", earlier), pasv(), send("RETR /f", changed)},
         changed},
        {"no time now: the bytes sent again decide",
         {on("MDTM /f", noon)},
         {on("MDTM /f", "550 Not now"), pasv(), on("REST 34464", "350 Restart position accepted"),
          send("RETR /f", file.substr(34464))},
         file},
        {"no time at the start: nothing to compare it with later",
         {on("MDTM /f", "502 Command not implemented")},
         {pasv(), on("REST 34464", "350 Restart position accepted"), send("RETR /f", file.substr(34464))},
         file},
        {"the time from MLST where MDTM is missing",
         {on("MDTM /f", "502 Command not implemented"), on("MLST /f", mlst("20261201120000"))},
         {on("MDTM /f", "502 Command not implemented"), on("MLST /f", mlst("20261201120000.500")), pasv(),
          send("RETR /f", changed)},
         changed,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto connection = [&](std::vector<FakeStep> steps) {
            auto all = c.withMlst ? loginWithMlst() : login();
            all.insert(all.end(), steps.begin(), steps.end());
            return all;
        };
        // Order matters, as the script is played step by step: the size, then the case's questions
        // about the time, then the transfer that breaks off halfway with 426.
        std::vector<FakeStep> first{on("SIZE /f", size)};
        first.insert(first.end(), c.first.begin(), c.first.end());
        first.insert(first.end(), {pasv(), send("RETR /f", file.substr(0, 100000), k426)});
        FakeFtpServer server({connection(first), connection(c.second)});
        const fs::path target = dir_ / "f";
        Json final = run(server, Direction::Download, target, "/f");
        EXPECT_EQ(final["state"], "done") << final.dump();
        // Bytes sent again are not counted twice: a resumed copy moves 100000 + 165536 bytes over
        // the wire and still reports 200000.
        EXPECT_EQ(final["transferred"], 200000);
        EXPECT_TRUE(readFile(target) == c.expected);
        EXPECT_EQ(files(), std::vector<std::string>{"f"}) << "no part file left";
        ASSERT_EQ(events.logs.size(), 1u);
        EXPECT_EQ(events.logs[0]["text"], "Connection lost while receiving /f; retrying in 1 s (try 1 of 5)");
        // Progress must not step back over a retry, even where the second connection starts again
        // from 0.
        std::uint64_t last = 0;
        for (const Json& e : events.transfers) {
            EXPECT_GE(e["transferred"].get<std::uint64_t>(), last) << e.dump();
            last = e["transferred"].get<std::uint64_t>();
        }
        // The next case must start with an empty directory, as the first one did.
        fs::remove(target);
    }
}

// Retry in the transfer panel is a new job: it finds the part file the
// failed one kept, and the time noted with it.
TEST_F(FtpResume, LaterJobResumesTheKeptPartFileUnlessTheFileChanged) {
    const std::string file = pattern(200000, 9);
    const std::string changed = pattern(200000, 10);
    // The first job's script, the same for both cases: it leaves 100000 bytes and the noon time
    // for the second job to find.
    const std::vector<FakeStep> cut = {on("SIZE /f", "213 200000"), on("MDTM /f", "213 20261201120000"),
                                       pasv(), send("RETR /f", file.substr(0, 100000), k426)};
    struct Case {
        const char* name;
        // Unlike a new try within one job, a new job knows nothing yet, so its script begins with
        // SIZE again.
        std::vector<FakeStep> retry;
        std::string expected;
    } cases[] = {
        {"the same time: resumed",
         {on("SIZE /f", "213 200000"), on("MDTM /f", "213 20261201120000"), pasv(),
          on("REST 34464", "350 Restart position accepted"), send("RETR /f", file.substr(34464))},
         file},
        {"a newer time: from 0",
         {on("SIZE /f", "213 200000"), on("MDTM /f", "213 20261202120000"), pasv(), send("RETR /f", changed)},
         changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        const fs::path target = dir_ / "f";
        {
            // No new tries: the job fails and keeps what it has.
            FakeFtpServer server({afterLogin(cut)});
            SessionOpener open = opener(server);
            // Declared after the server, so it is destroyed first, and both are gone before the
            // second server starts. The second job can therefore take over nothing but what is on
            // disk.
            std::unique_ptr<RemoteSession> connection;
            TransferJob job{1,
                            Direction::Download,
                            target.string(),
                            "/f",
                            false,
                            cancel,
                            std::make_shared<const RetryPolicy>(RetryPolicy{.pauses = {}})};
            runJob(job, connection, open, events);
            ASSERT_EQ(events.transfers.back()["state"], "error");
        }
        // The one file is the part file: a job that ends in error keeps it, where a cancelled one
        // removes it.
        ASSERT_EQ(files().size(), 1u);
        FakeFtpServer server({afterLogin(c.retry)});
        Json final = run(server, Direction::Download, target, "/f");
        EXPECT_EQ(final["state"], "done") << final.dump();
        EXPECT_TRUE(readFile(target) == c.expected);
        EXPECT_EQ(files(), std::vector<std::string>{"f"});
        fs::remove(target);
    }
}

TEST_F(FtpResume, DownloadThatGoesSilentPastTheIdleLimitIsTriedAgain) {
    const std::string file = pattern(5000, 6);
    // At 5000 bytes the scripts expect neither MDTM nor REST, unlike the 200000-byte downloads
    // above: the second connection simply fetches the whole file again.
    FakeFtpServer server(
        {afterLogin({on("SIZE /f", "213 5000"), pasv(), trickle("RETR /f", "", kQuick.idle)}),
         afterLogin({pasv(), send("RETR /f", file)})});
    const fs::path target = dir_ / "f";
    Json final = run(server, Direction::Download, target, "/f");
    EXPECT_EQ(final["state"], "done") << final.dump();
    EXPECT_TRUE(readFile(target) == file);
    EXPECT_EQ(events.logs.size(), 1u);
}

TEST_F(FtpResume, CancelDuringThePauseEndsTheJobAndDropsThePartFile) {
    FakeFtpServer server(
        {afterLogin({on("SIZE /f", "213 5000"), pasv(), send("RETR /f", pattern(1000, 8), k426)})});
    // The pause itself still returns true, so the job has to notice the flag on its own before it
    // opens another connection.
    Json final = run(server, Direction::Download, dir_ / "f", "/f", [&] { cancel->store(true); });
    EXPECT_EQ(final["state"], "cancelled");
    EXPECT_EQ(events.logs.size(), 1u);
    // The streamed files()[0] is evaluated only if the check fails, so an empty list is never
    // indexed.
    EXPECT_TRUE(files().empty()) << files()[0];
    EXPECT_EQ(server.transcripts().size(), 1u);
}

TEST_F(FtpResume, ReconnectThatTheServerRefusesEndsTheJob) {
    // The 426 earns a new try, but the 530 to the login is an answer and not a lost connection.
    // The empty third script is there for a connection that must not come, although the usual
    // policy would have tries left.
    FakeFtpServer server(
        {afterLogin({on("SIZE /f", "213 5000"), pasv(), send("RETR /f", pattern(1000, 7), k426)}),
         {greet("220 ready"), on("USER u", "530 Login incorrect.")},
         {}});
    Json final = run(server, Direction::Download, dir_ / "f", "/f");
    EXPECT_EQ(final["state"], "error");
    EXPECT_EQ(final["message"], "Login failed: Invalid response: [530] 530 Login incorrect.\r\n");
    EXPECT_EQ(events.logs.size(), 1u);
    EXPECT_EQ(server.transcripts().size(), 2u) << "no try after the refusal";
}

TEST_F(FtpResume, UploadCutBy426ContinuesAtTheSizeTheServerHoldsWhenItReadsBackTheSame) {
    const std::string file = pattern(200000, 3);
    fs::path source = dir_ / "up.bin";
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the job reads it.
    std::ofstream(source, std::ios::binary) << file;
    // Common end of all cases: the part file's size is checked against 200000 before it is renamed
    // to the target.
    const std::vector<FakeStep> rename = {on("SIZE " + kPart, "213 200000"),
                                          on("RNFR " + kPart, "350 Ready for RNTO."),
                                          on("RNTO /up.bin", "250 Rename successful.")};
    // The server says it holds 120000 bytes. The job reads back the last 65536 of them, from
    // 54464, and compares them with the source. If they match, or cannot be read, STOR goes on at
    // 120000 and carries 80000 bytes; if they differ, it starts from 0 without REST.
    struct Case {
        const char* name;
        std::vector<FakeStep> second;
        std::string sent;  // what the second STOR carries
    } cases[] = {
        {"the last chunk reads back the same: the rest",
         {on("SIZE " + kPart, "213 120000"), pasv(), on("REST 54464", "350 Restart position accepted"),
          send("RETR " + kPart, file.substr(54464, 65536)), pasv(),
          on("REST 120000", "350 Restart position accepted"), receive("STOR " + kPart)},
         file.substr(120000)},
        {"it reads back otherwise: all of it again",
         {on("SIZE " + kPart, "213 120000"), pasv(), on("REST 54464", "350 Restart position accepted"),
          send("RETR " + kPart, pattern(65536, 4)), pasv(), receive("STOR " + kPart)},
         file},
        {"no reading back: the size is trusted",
         {on("SIZE " + kPart, "213 120000"), pasv(), on("REST 54464", "350 Restart position accepted"),
          on("RETR " + kPart, "550 Permission denied"), pasv(),
          on("REST 120000", "350 Restart position accepted"), receive("STOR " + kPart)},
         file.substr(120000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto second = c.second;
        second.insert(second.end(), rename.begin(), rename.end());
        FakeFtpServer server({afterLogin({pasv(), receive("STOR " + kPart, k426)}), afterLogin(second)});
        Json final = run(server, Direction::Upload, source, "/up.bin");
        EXPECT_EQ(final["state"], "done") << final.dump();
        // Entry 0 is what the STOR that was cut received, entry 1 what the second one did.
        ASSERT_EQ(server.received().size(), 2u);
        EXPECT_TRUE(server.received()[1] == c.sent);
        ASSERT_EQ(events.logs.size(), 1u);
        EXPECT_EQ(events.logs[0]["text"],
                  "Connection lost while sending " + source.string() + "; retrying in 1 s (try 1 of 5)");
    }
}

TEST_F(FtpResume, RefusalsAreNotTriedAgain) {
    const std::string file = pattern(1000, 4);
    fs::path source = dir_ / "up.bin";
    std::ofstream(source, std::ios::binary) << file;
    // The refused SIZE in the first case does not end the job; the refused RETR does. The 552
    // arrives at the same point as the 426 elsewhere, after the data, so the reply code decides
    // about a new try. Messages name the target path, not the part file that STOR was given.
    struct Case {
        const char* name;
        Direction direction;
        std::vector<FakeStep> steps;
        std::string message;
    } cases[] = {
        {"550 on RETR",
         Direction::Download,
         {on("SIZE /f", "550 No such file"), pasv(), on("RETR /f", "550 No such file")},
         "/f: Invalid response: [550] 550 No such file\r\n"},
        {"553 on STOR",
         Direction::Upload,
         {pasv(), on("STOR " + kPart, "553 Could not create file")},
         "/up.bin: Invalid response: [553] 553 Could not create file\r\n"},
        {"552 after the data",
         Direction::Upload,
         {pasv(), receive("STOR " + kPart, "552 Quota exceeded")},
         "/up.bin: Invalid response: [552] 552 Quota exceeded\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // A second connection would find a script that fails the test.
        FakeFtpServer server({afterLogin(c.steps), {}});
        Json final = c.direction == Direction::Download ? run(server, c.direction, dir_ / "f", "/f")
                                                        : run(server, c.direction, source, "/up.bin");
        EXPECT_EQ(final["state"], "error");
        EXPECT_EQ(final["message"], c.message);
        EXPECT_TRUE(events.logs.empty());
        EXPECT_EQ(server.transcripts().size(), 1u);
    }
}

// Uploads go to a hidden sibling and are renamed over the target once
// whole. A server whose RNTO will not replace a file has the old one
// deleted only then, and later uploads on the same connection go straight
// to their target. The passive address asked for with the refused rename is
// not used: its socket is closed before the next command.
TEST_F(FtpResume, UploadReplacesTheTargetOnlyWhenWhole) {
    fs::path source = dir_ / "up.bin";
    std::ofstream(source, std::ios::binary) << pattern(1000, 5);
    // One script for both jobs, with a single login. The part file is confirmed at 1000 bytes
    // before the first RNFR, and the old 10-byte target is deleted only after RNTO was refused.
    // RNFR is then sent again, as a rename needs both commands. The last three steps belong to the
    // second job.
    FakeFtpServer server({afterLogin(
        {pasv(), receive("STOR " + kPart), on("SIZE " + kPart, "213 1000"),
         on("RNFR " + kPart, "350 Ready for RNTO."), on("RNTO /up.bin", "550 Rename failed: file exists."),
         pasv(), on("ABOR", "225 No transfer to ABOR."), on("SIZE /up.bin", "213 10"),
         on("DELE /up.bin", "250 Deleted."), on("RNFR " + kPart, "350 Ready for RNTO."),
         on("RNTO /up.bin", "250 Rename successful."), pasv(), receive("STOR /up.bin"),
         on("SIZE /up.bin", "213 1000")})});
    SessionOpener open = opener(server);
    // Lives outside the loop so that the second job gets the session the first one used, along
    // with what that session learned about RNTO.
    std::unique_ptr<RemoteSession> connection;
    for (std::uint64_t id : {1, 2}) {
        TransferJob job{id,
                        Direction::Upload,
                        source.string(),
                        "/up.bin",
                        false,
                        std::make_shared<std::atomic<bool>>(false),
                        nullptr};
        runJob(job, connection, open, events);
        EXPECT_EQ(events.transfers.back()["state"], "done") << events.transfers.back().dump();
    }
    connection.reset();
    for (const auto& m : server.mismatches()) ADD_FAILURE() << m;
    ASSERT_EQ(server.received().size(), 2u);
    // The second upload skips the part file, but must still carry the whole source.
    EXPECT_TRUE(server.received()[1] == pattern(1000, 5));
}

}  // namespace
}  // namespace vt::ftp
