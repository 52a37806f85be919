// Whole files or an error: transfer jobs over FtpSession against a scripted
// server that ends the data early, announces sizes in SIZE or in its 150
// reply, or sends more than it announced. A cut-short download must fail and
// leave the old target as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

const FtpTimeouts kQuick{std::chrono::seconds(5), std::chrono::seconds(2), std::chrono::seconds(2)};

class LastEvent final : public EventSink {
public:
    void emit(const std::string&, const Json& payload) override {
        std::lock_guard lock(mutex_);
        last_ = payload;
    }
    Json last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    std::mutex mutex_;
    Json last_;
};

std::vector<FakeStep> concat(std::vector<FakeStep> a, const std::vector<FakeStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct JobOutcome {
    std::string state;
    std::string message;
    std::vector<std::string> sent;      // the commands, login included
    std::vector<std::string> received;  // what came over data connections
};

// Runs one job over a fresh FtpSession to a server playing `steps` after the login.
JobOutcome runAgainst(const std::vector<FakeStep>& steps, Direction direction, const fs::path& local,
                      const std::string& remote, bool isDir = false) {
    FakeFtpServer server({concat(login(), steps)});
    ConnParams p;
    p.protocol = Protocol::Ftp;
    p.host = "127.0.0.1";
    p.port = server.port();
    p.user = "u";
    p.password = "p";
    SessionOpener open = [&] { return openFtpSessionWith(p, kQuick); };
    std::unique_ptr<RemoteSession> connection;
    LastEvent events;
    // One try: the script plays a single session, and what is checked here is
    // the verdict on that one.
    TransferJob job{1,
                    direction,
                    local.string(),
                    remote,
                    isDir,
                    std::make_shared<std::atomic<bool>>(false),
                    std::make_shared<const RetryPolicy>(RetryPolicy{.pauses = {}})};
    runJob(job, connection, open, events);
    connection.reset();
    EXPECT_TRUE(server.mismatches().empty()) << server.mismatches()[0];
    EXPECT_EQ(server.transcripts().size(), 1u);
    Json last = events.last();
    return {last["state"].get<std::string>(),
            last["message"].is_null() ? "" : last["message"].get<std::string>(), server.transcripts().at(0),
            server.received()};
}

class WholeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vt-whole-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(WholeFiles, DownloadIsDoneOnlyWhenEveryAnnouncedByteArrived) {
    const std::string thousand(1000, 'n');
    const std::string counted = "150 Opening BINARY mode data connection for /f (1000000 bytes).";
    struct Case {
        const char* name;
        std::vector<FakeStep> steps;
        std::string state, message;
        std::size_t landed;  // bytes under the target name afterwards; 0 for the old contents
    } cases[] = {
        {"SIZE and the 150 reply announce it, 1000 bytes come",
         {on("SIZE /f", "213 1000000"), on("MDTM /f", "502 Command not implemented"), pasv(),
          sendAfter(counted, "RETR /f", thousand)},
         "error",
         "/f: Transfer cut short: received 1000 of 1000000 bytes",
         0},
        {"only SIZE announces it",
         {on("SIZE /f", "213 1000000"), on("MDTM /f", "502 Command not implemented"), pasv(),
          send("RETR /f", thousand)},
         "error",
         "/f: Transfer cut short: received 1000 of 1000000 bytes",
         0},
        {"no SIZE, the 150 reply announces it",
         {on("SIZE /f", "502 Command not implemented"), pasv(), sendAfter(counted, "RETR /f", thousand)},
         "error",
         "/f: Transfer cut short: received 1000 of 1000000 bytes",
         0},
        {"150 reply in another wording",
         {on("SIZE /f", "550 Not a plain file"), pasv(),
          sendAfter("150 Data connection accepted; transfer starting (4096 Bytes)", "RETR /f", thousand)},
         "error",
         "/f: Transfer cut short: received 1000 of 4096 bytes",
         0},
        {"nothing announced: the bytes that came are the file",
         {on("SIZE /f", "502 Command not implemented"), pasv(), send("RETR /f", thousand)},
         "done",
         "",
         1000},
        {"the file grew while it was read",
         {on("SIZE /f", "213 600"), pasv(),
          sendAfter("150 Opening BINARY mode data connection for /f (600 bytes).", "RETR /f", thousand)},
         "done",
         "",
         1000},
        {"exactly as announced",
         {on("SIZE /f", "213 1000"), pasv(),
          sendAfter("150 Opening BINARY mode data connection for /f (1000 bytes).", "RETR /f", thousand)},
         "done",
         "",
         1000},
        {"an empty file announced as empty",
         {on("SIZE /f", "213 0"), pasv(), send("RETR /f", "")},
         "done",
         "",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_ / "f";
        { std::ofstream(target, std::ios::binary | std::ios::trunc) << "old contents"; }
        auto got = runAgainst(c.steps, Direction::Download, target, "/f");
        EXPECT_EQ(got.state, c.state);
        EXPECT_EQ(got.message, c.message);
        if (c.state == "done") {
            EXPECT_EQ(readFile(target), std::string(c.landed, 'n'));
        } else {
            EXPECT_EQ(readFile(target), "old contents");
        }
        // A failed download keeps what came in a hidden sibling, for a later
        // try to resume; a complete one leaves nothing beside the target.
        std::vector<fs::path> parts;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path() != target) parts.push_back(e.path());
        ASSERT_EQ(parts.size(), c.state == "done" ? 0u : 1u);
        if (!parts.empty()) {
            EXPECT_TRUE(parts[0].filename().string().starts_with(".f.part-"));
            EXPECT_EQ(readFile(parts[0]), thousand);
            fs::remove(parts[0]);
        }
    }
}

TEST_F(WholeFiles, UploadIsCheckedAgainstWhatTheServerHolds) {
    const fs::path source = dir_ / "up.bin";
    { std::ofstream(source, std::ios::binary) << std::string(5000, 'u'); }
    struct Case {
        const char* name;
        std::string sizeReply;
        std::string state, message;
    } cases[] = {
        {"server holds less than was sent", "213 4096", "error",
         "/up.bin: Transfer cut short: received 4096 of 5000 bytes"},
        {"server holds it all", "213 5000", "done", ""},
        {"server cannot tell", "502 Command not implemented", "done", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The upload goes to a hidden sibling, renamed over the target when whole.
        const std::string part = "/" + partFileName("up.bin");
        std::vector<FakeStep> steps{pasv(), receive("STOR " + part), on("SIZE " + part, c.sizeReply)};
        if (c.state == "done") {
            steps.push_back(on("RNFR " + part, "350 Ready for RNTO."));
            steps.push_back(on("RNTO /up.bin", "250 Rename successful."));
            steps.push_back(pasv());  // asked for with the rename, for a next file
        }
        auto got = runAgainst(steps, Direction::Upload, source, "/up.bin");
        EXPECT_EQ(got.state, c.state);
        EXPECT_EQ(got.message, c.message);
    }
}

// A folder of small files on one connection: each rename after an upload
// carries the next file's PASV, and the next STOR goes to that address. A
// refused rename ends the job with its own text; the address that came with
// it is not used, and its socket is closed before the next command.
TEST_F(WholeFiles, FolderUploadAsksForTheNextPassiveAddressWithEachRename) {
    fs::create_directories(dir_ / "up");
    { std::ofstream(dir_ / "up" / "a.txt", std::ios::binary) << "one"; }
    { std::ofstream(dir_ / "up" / "b.txt", std::ios::binary) << "two"; }
    const std::string partA = "/up/" + partFileName("a.txt"), partB = "/up/" + partFileName("b.txt");
    const std::vector<FakeStep> firstFile{on("MKD /up", "257 Created"), pasv(), receive("STOR " + partA),
                                          on("SIZE " + partA, "213 3"), on("RNFR " + partA, "350 Ready")};
    struct Case {
        const char* name;
        std::vector<FakeStep> rest;
        std::string state, message;
        std::vector<std::string> received;
    } cases[] = {
        {"renames go through",
         {on("RNTO /up/a.txt", "250 Ok"), pasv(), receive("STOR " + partB), on("SIZE " + partB, "213 3"),
          on("RNFR " + partB, "350 Ready"), on("RNTO /up/b.txt", "250 Ok"), pasv()},
         "done",
         "",
         {"one", "two"}},
        {"first rename refused",
         {on("RNTO /up/a.txt", "553 Not allowed"), pasv(), on("ABOR", "225 No transfer to ABOR."),
          on("SIZE /up/a.txt", "550 No such file"), on("NOOP", "200 Ok")},
         "error",
         "/up/a.txt: Invalid response: [553] 553 Not allowed\r\n",
         {"one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto steps = concat(firstFile, c.rest);
        auto got = runAgainst(steps, Direction::Upload, dir_ / "up", "/up", true);
        EXPECT_EQ(got.state, c.state);
        EXPECT_EQ(got.message, c.message);
        EXPECT_EQ(got.received, c.received);
        std::vector<std::string> expected{"USER u", "PASS p", "TYPE I", "FEAT"};
        for (const auto& step : steps) expected.push_back(step.command);
        EXPECT_EQ(got.sent, expected);
    }
}

}  // namespace
}  // namespace vt::ftp
