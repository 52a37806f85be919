// Transfers whose connection is cut while a window of requests is in flight:
// the session's own failure text, never success for data the server did not
// acknowledge. The cut is made by a relay between the client and sshd.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "remote/sftp/sftp_session.hpp"
#include "sftp_env.hpp"

namespace vt::test {
namespace {

// Forwards one TCP connection to 127.0.0.1:target until cut().
class Relay {
public:
    explicit Relay(std::uint16_t target) : target_(target) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(listen_, 1);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        cut();
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        for (int fd : {listen_, client_.load(), server_.load()})
            if (fd >= 0) ::close(fd);
    }
    std::uint16_t port() const { return port_; }
    // Both sides see the connection end at once, as when a link drops.
    void cut() {
        cutting_ = true;
        for (int fd : {client_.load(), server_.load()})
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }

private:
    // One connection after another (a first login may end at the host-key
    // question), each forwarded until either side closes it.
    void run() {
        while (!cutting_) {
            int c = ::accept(listen_, nullptr, nullptr);
            if (c < 0) return;
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(target_);
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(c);
                ::close(s);
                return;
            }
            for (int fd : {client_.exchange(c), server_.exchange(s)})
                if (fd >= 0) ::close(fd);
            if (cutting_) cut();
            forward(c, s);
        }
    }
    void forward(int c, int s) {
        char buf[65536];
        pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
        while (!cutting_) {
            if (::poll(p, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n <= 0) return;
                for (ssize_t off = 0; off < n;) {
                    // The peer may already be gone: no SIGPIPE for the test process.
                    ssize_t w =
                        ::send(p[1 - i].fd, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
                    if (w <= 0) return;
                    off += w;
                }
            }
        }
    }

    std::uint16_t target_;
    std::uint16_t port_ = 0;
    int listen_ = -1;
    std::atomic<int> client_{-1}, server_{-1};
    std::atomic<bool> cutting_{false};
    std::thread thread_;
};

class Cut : public SshdTest {
protected:
    std::string at(const std::string& name) const { return work.str() + "/" + name; }
    TempDir work{"vt-sftp-cut"};
};

TEST_F(Cut, ConnectionLostInTheMiddleOfAWindowFailsWithTheSessionText) {
    const std::string data = randomBytes(16 * 1024 * 1024, 3);
    writeFile(work.path() / "big", data);
    struct Case {
        const char* name;
        bool upload;
        int cutAfter;          // progress calls before the cut
        std::size_t channels;  // upload channels carrying data by then
    } cases[] = {
        {"download", false, 3, 0},
        {"upload, first channel alone", true, 3, 1},
        {"upload, both channels busy", true, 100, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool upload = c.upload;
        Relay relay(port());
        auto p = keyParams();
        p.port = relay.port();
        auto s = connectTrusting(p, paths);
        ASSERT_TRUE(s) << s.error().message;
        std::uint64_t reported = 0;
        int calls = 0;
        auto progress = [&](std::uint64_t n) {
            reported += n;
            if (++calls == c.cutAfter) relay.cut();
            return true;
        };
        Status outcome;
        VectorSink sink;
        if (upload) {
            StringSource source(data);
            outcome = (*s)->upload(source, at("up"), progress);
            EXPECT_EQ(dynamic_cast<sftp::SftpSession&>(**s).lastUploadChannels(), c.channels);
        } else {
            outcome = (*s)->download(at("big"), sink, progress);
        }
        ASSERT_FALSE(outcome) << "a cut connection reported success";
        EXPECT_TRUE(outcome.error().message.starts_with("[Session(")) << outcome.error().message;
        EXPECT_LT(reported, data.size());
        if (!upload) {
            EXPECT_EQ(sink.data, data.substr(0, sink.data.size()));
        }
        EXPECT_FALSE((*s)->isAlive());
    }
}

}  // namespace
}  // namespace vt::test
