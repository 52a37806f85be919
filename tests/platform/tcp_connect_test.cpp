// The connector against real sockets on loopback: a server bound to one
// family only, an address that refuses, and one that never answers (a
// listener whose backlog is full and that never accepts, so the kernel drops
// further connection requests as a lost route would).
#include "platform/tcp_connect.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace vt::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A listener on ip (port 0: any free one); returns its port.
std::uint16_t listenOn(Fd& s, const char* ip, int backlog) {
    auto a = numericAddress(ip, 0);
    if (!a) return 0;
    s.fd = ::socket(a->isIpv6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.fd < 0) return 0;
    if (a->isIpv6()) {
        int only = 1;
        ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (::bind(s.fd, reinterpret_cast<const sockaddr*>(a->bytes), a->length) != 0) return 0;
    if (::listen(s.fd, backlog) != 0) return 0;
    sockaddr_storage got{};
    socklen_t len = sizeof got;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&got), &len);
    return ntohs(got.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(got).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(got).sin_port);
}

// A free port on ip where nothing listens: connecting there is refused.
std::uint16_t refusingPort(const char* ip) {
    Fd s;
    return listenOn(s, ip, 1);  // closed again on return
}

// An address that takes connection requests and never answers them, or
// nothing when this kernel answers them anyway.
struct Silent {
    Fd listener;
    std::vector<TcpSocket> fillers;
    std::optional<SocketAddress> address;

    explicit Silent(const char* ip) {
        std::uint16_t port = listenOn(listener, ip, 0);
        if (port == 0) return;
        auto a = numericAddress(ip, port);
        // Fill the accept queue; once full, the next request must hang.
        for (int i = 0; i < 4; ++i) {
            auto s = connectTcp(std::span(&*a, 1), 200ms);
            if (!s) {
                if (s.error() == ETIMEDOUT) address = a;
                return;
            }
            fillers.push_back(std::move(*s));
        }
    }
};

int peerFamily(const TcpSocket& s) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    ::getpeername(s.fd(), reinterpret_cast<sockaddr*>(&peer), &len);
    return peer.ss_family;
}

TEST(TcpConnect, FallsBackToIpv4WhenTheIpv6AddressRefuses) {
    Fd server;
    std::uint16_t port = listenOn(server, "127.0.0.1", 8);
    ASSERT_NE(port, 0);
    auto v6 = numericAddress("::1", port);
    auto v4 = numericAddress("127.0.0.1", port);
    std::vector<SocketAddress> name{*v6, *v4};  // as a resolver lists localhost

    auto s = connectTcp(name, 5s);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(peerFamily(*s), AF_INET);
}

TEST(TcpConnect, RacesPastAnAddressThatNeverAnswers) {
    Silent silent("::1");
    if (!silent.address) GTEST_SKIP() << "this kernel answers past a full backlog";
    Fd server;
    std::uint16_t port = listenOn(server, "127.0.0.1", 8);
    ASSERT_NE(port, 0);
    std::vector<SocketAddress> name{*silent.address, *numericAddress("127.0.0.1", port)};

    auto start = Clock::now();
    auto s = connectTcp(name, 20s);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(peerFamily(*s), AF_INET);
    // The second attempt starts after the attempt delay, not after the
    // first one gives up at the time-out.
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(TcpConnect, ReportsTheFailureOfEveryAddress) {
    std::vector<SocketAddress> refusing{*numericAddress("::1", refusingPort("::1")),
                                        *numericAddress("127.0.0.1", refusingPort("127.0.0.1"))};
    auto refused = connectTcp(refusing, 5s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ECONNREFUSED);

    EXPECT_EQ(connectTcp({}, 5s).error(), EDESTADDRREQ);

    Silent silent("127.0.0.1");
    if (!silent.address) GTEST_SKIP() << "this kernel answers past a full backlog";
    auto start = Clock::now();
    auto timedOut = connectTcp(std::span(&*silent.address, 1), 300ms);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error(), ETIMEDOUT);
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(TcpConnect, ResolvesNamesAndLiterals) {
    auto local = resolveTcp("localhost", 21);
    ASSERT_TRUE(local) << local.error().message;
    EXPECT_FALSE(local->empty());
    auto literal = resolveTcp("::1", 22);
    ASSERT_TRUE(literal) << literal.error().message;
    ASSERT_EQ(literal->size(), 1u);
    EXPECT_TRUE(literal->front().isIpv6());
    EXPECT_FALSE(numericAddress("localhost", 21));
}

}  // namespace
}  // namespace vt::platform
