// Large uploads spread over two SFTP channels of one connection: the file
// arrives whole, a cancel leaves nothing behind, and a server that allows a
// single channel still gets the file through one.
#include <numeric>

#include "remote/sftp/sftp_session.hpp"
#include "sftp_env.hpp"

namespace vt::test {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// The suite's sshd configuration (same folder, same host keys) on a port of
// its own, allowing one session channel per connection.
std::unique_ptr<ServerProcess> startOneSessionSshd(const TempDir& serverDir) {
    const std::string dir = serverDir.str();
    const std::string script =
        "port=$(python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); "
        "print(s.getsockname()[1])')\n"
        "/usr/sbin/sshd -D -e -r -f " +
        dir + "/sshd_config -o Port=$port -o MaxSessions=1 -o PidFile=" + dir + "/sshd-one.pid 2>>" + dir +
        "/sshd-one.log &\n"
        "for _ in $(seq 1 100); do\n"
        "  if python3 -c 'import socket,sys; socket.create_connection((\"127.0.0.1\", int(sys.argv[1])), "
        "0.2).close()'"
        " $port 2>/dev/null; then echo \"ready $port\"; wait; exit 0; fi\n"
        "  sleep 0.05\n"
        "done\n"
        "exit 1\n";
    return std::make_unique<ServerProcess>(std::vector<std::string>{"/bin/sh", "-c", script});
}

class Channels : public SshdTest {
protected:
    std::string at(const std::string& name) const { return work.str() + "/" + name; }
    static std::size_t channels(RemoteSession& s) {
        return dynamic_cast<sftp::SftpSession&>(s).lastUploadChannels();
    }

    // Uploads data, checking what progress said along the way.
    static Status put(RemoteSession& s, const std::string& data, const std::string& remote,
                      std::size_t step = 65536) {
        StringSource source(data);
        source.step = step;
        std::uint64_t total = 0;
        bool small = true;
        auto done = s.upload(source, remote, [&](std::uint64_t n) {
            total += n;
            small = small && n <= 65536;
            return true;
        });
        if (done) {
            EXPECT_EQ(total, data.size());
            EXPECT_TRUE(small) << "a progress step above 64 KiB";
        }
        return done;
    }

    TempDir work{"vt-sftp-channels"};
};

TEST_F(Channels, LargeUploadsGoThroughTwoChannelsByteForByte) {
    auto s = session();
    ASSERT_TRUE(s);
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t sourceStep;
        std::size_t channels;
    } cases[] = {
        {"small: one channel", kMiB, 65536, 1},
        {"large: the second channel opens", 12 * kMiB + 777, 10000, 2},
        // The second channel's file is opened without truncating, after the
        // first channel's open truncated it: a shorter file over a longer
        // one must come out exactly as sent.
        {"large again, shorter: the second channel is reused", 6 * kMiB + 5, 65536, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = randomBytes(c.size, static_cast<unsigned>(c.size));
        ASSERT_TRUE(put(*s, data, at("file"), c.sourceStep));
        EXPECT_EQ(channels(*s), c.channels);
        EXPECT_TRUE(readFile(work.path() / "file") == data);
    }
    // Downloads on the same connection are not disturbed by the second channel.
    VectorSink sink;
    ASSERT_TRUE(s->download(at("file"), sink, {}));
    EXPECT_EQ(sink.data.size(), 6 * kMiB + 5);
}

TEST_F(Channels, CancelWhileBothChannelsAreBusyLeavesNoFile) {
    auto s = session();
    ASSERT_TRUE(s);
    const std::string data = randomBytes(32 * kMiB, 5);
    // A download cancelled at once leaves answers to its reads on their way
    // over the first channel; the upload after it must step over them.
    writeFile(work.path() / "big", data.substr(0, 8 * kMiB));
    VectorSink sink;
    EXPECT_EQ(s->download(at("big"), sink, [](std::uint64_t) { return false; }).error().message, "Cancelled");
    // Once to open the second channel, then with both channels carrying
    // data when the cancel comes.
    ASSERT_TRUE(put(*s, data.substr(0, 12 * kMiB), at("warm")));
    EXPECT_TRUE(readFile(work.path() / "warm") == data.substr(0, 12 * kMiB));
    ASSERT_EQ(channels(*s), 2u);
    StringSource source(data);
    int calls = 0;
    auto done = s->upload(source, at("partial"), [&](std::uint64_t) { return ++calls < 64; });
    EXPECT_EQ(done.error().message, "Cancelled");
    EXPECT_EQ(calls, 64);  // no progress after the cancel
    EXPECT_EQ(channels(*s), 2u);
    EXPECT_FALSE(std::filesystem::exists(work.path() / "partial"));
    // Both channels are still in step for the next upload.
    const std::string next = randomBytes(5 * kMiB, 9);
    ASSERT_TRUE(put(*s, next, at("next")));
    EXPECT_TRUE(readFile(work.path() / "next") == next);
    EXPECT_TRUE(s->isAlive());
}

TEST_F(Channels, ServerAllowingOneChannelGetsTheFileThroughOne) {
    auto one = startOneSessionSshd(*serverDir);
    ASSERT_TRUE(one->ok()) << one->error();
    auto p = keyParams();
    p.port = one->port();
    auto s = connectTrusting(p, paths);
    ASSERT_TRUE(s) << s.error().message;
    for (int i = 0; i < 2; ++i) {  // the refusal is remembered, not asked again
        SCOPED_TRACE(i);
        const std::string data = randomBytes(10 * kMiB + 3, static_cast<unsigned>(i));
        ASSERT_TRUE(put(**s, data, at("file")));
        EXPECT_EQ(channels(**s), 1u);
        EXPECT_TRUE(readFile(work.path() / "file") == data);
    }
    EXPECT_TRUE((*s)->isAlive());
}

}  // namespace
}  // namespace vt::test
