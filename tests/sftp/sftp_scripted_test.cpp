// Cases a scripted asyncssh server plays: password and keyboard-interactive
// logins, banners, no SFTP subsystem, a refused write, a file that ends before
// its size, odd names, and a peer that does not speak SSH at all.
#include <chrono>
#include <fstream>
#include <numeric>

#include "../support/memory_streams.hpp"
#include "remote/sftp/sftp_session.hpp"
#include "sftp_env.hpp"

namespace vt::test {
namespace {

// Starts asyncssh servers whose flags each choose a behaviour, then checks what the client returns
// or which error text it gives. Logins go through open(), which accepts an unknown host key by
// connecting a second time and passes other failures on unchanged, so a test sees the handshake,
// login or subsystem error itself. Tests with several rows mostly start a server per row, since
// the behaviour is fixed at start.
class Scripted : public ::testing::Test {
protected:
    Result<std::unique_ptr<RemoteSession>> open(const ServerProcess& server, const std::string& password) {
        auto p = sftpParams(server.port(), "tester");
        p.password = password;
        return connectTrusting(p, paths);
    }
    TempHome home;
    SshPaths paths = sshPaths(home);
};

TEST_F(Scripted, PasswordLogins) {
    auto plain = startAsyncssh({});
    auto kbdint = startAsyncssh({"--kbdint-only"});
    ASSERT_TRUE(plain->ok()) << plain->error();
    ASSERT_TRUE(kbdint->ok()) << kbdint->error();
    struct Case {
        const char* name;
        // References suffice: the unique_ptrs above own both servers and outlive the table.
        const ServerProcess& server;
        std::string password;
        bool ok;
    } cases[] = {
        {"password method", *plain, "secret", true},
        {"wrong password", *plain, "hunter2", false},
        {"keyboard-interactive only, same password", *kbdint, "secret", true},
        {"keyboard-interactive only, wrong password", *kbdint, "hunter2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = open(c.server, c.password);
        if (c.ok) {
            ASSERT_TRUE(s) << s.error().message;
            EXPECT_TRUE((*s)->isAlive());
        } else {
            ASSERT_FALSE(s);
            // The number after "Session(" is left open; only the wording in front of it is fixed.
            EXPECT_TRUE(s.error().message.starts_with("Login failed: [Session(")) << s.error().message;
            // The error text is shown to people, so the password that was tried must not appear in
            // it.
            EXPECT_EQ(s.error().message.find(c.password), std::string::npos);
        }
    }
}

TEST_F(Scripted, Banner) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> welcome;
    } cases[] = {
        {"one line", {"--banner", "\n  Welcome to the test server  \n"}, "Welcome to the test server"},
        {"several lines", {"--banner", "Line one\r\nLine two\r\n"}, "Line one\r\nLine two"},
        {"none sent", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = startAsyncssh(c.args);
        ASSERT_TRUE(server->ok()) << server->error();
        auto s = open(*server, "secret");
        ASSERT_TRUE(s) << s.error().message;
        // The optionals are compared whole: without a banner there must be no value, not an empty
        // string. Blanks and line breaks around the text are trimmed, while the "\r\n" between two
        // lines stays.
        EXPECT_EQ((*s)->welcome(), c.welcome);
    }
}

// The password is right, so the failure comes after login, and the caller gets an error rather
// than a session that cannot transfer.
TEST_F(Scripted, NoSftpSubsystem) {
    auto server = startAsyncssh({"--no-sftp"});
    ASSERT_TRUE(server->ok()) << server->error();
    auto s = open(*server, "secret");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("Server has no SFTP subsystem: [Session("))
        << s.error().message;
}

TEST_F(Scripted, RefusedWriteInTheMiddleOfTheWindowFailsTheUpload) {
    struct Case {
        const char* name;
        int failWrite;         // the server refuses this write request (1-based)
        std::size_t channels;  // channels carrying data by then
    } cases[] = {
        {"first channel alone", 40, 1},
        {"both channels busy", 200, 2},
    };
    // 12 MiB is 384 requests of 32768 bytes, so requests 40 and 200 both fall well inside the
    // file.
    const std::string data = randomBytes(12 * 1024 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root("vt-sftp-root");
        auto server = startAsyncssh({"--root", root.str(), "--fail-write", std::to_string(c.failWrite)});
        ASSERT_TRUE(server->ok()) << server->error();
        auto s = open(*server, "secret");
        ASSERT_TRUE(s) << s.error().message;
        // A source remembers its position, so each row needs a new one to start at byte 0.
        StringSource source(data);
        std::uint64_t reported = 0;
        auto put = (*s)->upload(source, "/file", [&](std::uint64_t n) {
            // The callback receives increments, not a running total.
            reported += n;
            return true;
        });
        ASSERT_FALSE(put);
        EXPECT_EQ(put.error().message, "[SFTP(4)] failure");
        // The channel count is not part of RemoteSession, hence the cast. On a reference it throws
        // if the session is of another type.
        EXPECT_EQ(dynamic_cast<sftp::SftpSession&>(**s).lastUploadChannels(), c.channels);
        // Nothing past the refused request was counted as written (with one
        // channel the requests reach the server in the order of the file).
        EXPECT_LT(reported, c.channels == 1 ? c.failWrite * 32768u : data.size());
        // A refused write is an ordinary answer from the server, so the connection must survive
        // it.
        EXPECT_TRUE((*s)->isAlive());
    }
}

TEST_F(Scripted, DownloadThatEndsBeforeTheSizeAtOpenFails) {
    struct Case {
        const char* name;
        int shortRead;  // reads end after this many bytes; -1 for never
        std::string outcome;
    } cases[] = {
        {"ends early", 100000, "Transfer cut short: received 100000 of 300000 bytes"},
        {"whole", -1, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root("vt-sftp-root");
        const std::string data = randomBytes(300000);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the server starts.
        std::ofstream(root.path() / "file", std::ios::binary) << data;
        auto server = startAsyncssh({"--root", root.str(), "--short-read", std::to_string(c.shortRead)});
        ASSERT_TRUE(server->ok()) << server->error();
        auto s = open(*server, "secret");
        ASSERT_TRUE(s) << s.error().message;
        MemorySink sink;
        auto got = (*s)->download("/file", sink, [](std::uint64_t) { return true; });
        // Success and failure are folded into one string, so a short download that claims success
        // fails here too.
        EXPECT_EQ(got ? std::string("ok") : got.error().message, c.outcome);
        if (got) {
            // Comparing inside EXPECT_TRUE keeps 300000 raw bytes out of the output on a mismatch.
            EXPECT_TRUE(sink.data == data) << "the bytes differ";
        }
    }
}

TEST_F(Scripted, NamesThatAreNotOneComponentAreSkipped) {
    TempDir root("vt-sftp-root");
    writeFile(root.path() / "plain", "1");
    auto server = startAsyncssh({"--root", root.str(), "--odd-names"});
    ASSERT_TRUE(server->ok()) << server->error();
    auto s = open(*server, "secret");
    ASSERT_TRUE(s) << s.error().message;
    auto l = (*s)->list("/");
    ASSERT_TRUE(l) << l.error().message;
    // This must stop the test on failure, because entries[0] is read next.
    ASSERT_EQ(l->entries.size(), 1u);
    EXPECT_EQ(l->entries[0].name, "plain");
    // Joining to the root must not double the slash, and the root itself has no parent.
    EXPECT_EQ(l->entries[0].path, "/plain");
    EXPECT_EQ(l->parent, std::nullopt);
}

TEST_F(Scripted, PeerThatIsNotSshFailsTheHandshakeQuickly) {
    auto server = startAsyncssh({"--garbage"});
    ASSERT_TRUE(server->ok()) << server->error();
    // The clock starts once the server is up, so a slow server start does not count against the
    // limit.
    auto started = std::chrono::steady_clock::now();
    auto s = open(*server, "secret");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("SSH handshake failed: [Session(")) << s.error().message;
    // The bound catches a client that sits waiting for an SSH greeting instead of giving up on the
    // peer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace vt::test
