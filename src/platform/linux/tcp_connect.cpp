#include "platform/tcp_connect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/folders.hpp"

namespace vt::platform {

static_assert(sizeof(SocketAddress::bytes) >= sizeof(sockaddr_storage));

bool SocketAddress::isIpv6() const {
    return length >= sizeof(sa_family_t) && reinterpret_cast<const sockaddr*>(bytes)->sa_family == AF_INET6;
}

namespace {

int familyOf(const SocketAddress& a) {
    return a.length >= sizeof(sa_family_t) ? reinterpret_cast<const sockaddr*>(a.bytes)->sa_family
                                           : AF_UNSPEC;
}
const sockaddr_in& v4(const SocketAddress& a) { return *reinterpret_cast<const sockaddr_in*>(a.bytes); }
const sockaddr_in6& v6(const SocketAddress& a) { return *reinterpret_cast<const sockaddr_in6*>(a.bytes); }

}  // namespace

std::string SocketAddress::ip() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (familyOf(*this) == AF_INET) {
        ::inet_ntop(AF_INET, &v4(*this).sin_addr, buf, sizeof buf);
    } else if (familyOf(*this) == AF_INET6) {
        ::inet_ntop(AF_INET6, &v6(*this).sin6_addr, buf, sizeof buf);
    }
    return buf;
}

std::uint16_t SocketAddress::port() const {
    if (familyOf(*this) == AF_INET) return ntohs(v4(*this).sin_port);
    if (familyOf(*this) == AF_INET6) return ntohs(v6(*this).sin6_port);
    return 0;
}

void SocketAddress::setPort(std::uint16_t port) {
    if (familyOf(*this) == AF_INET) reinterpret_cast<sockaddr_in*>(bytes)->sin_port = htons(port);
    if (familyOf(*this) == AF_INET6) reinterpret_cast<sockaddr_in6*>(bytes)->sin6_port = htons(port);
}

bool SocketAddress::sameHost(const SocketAddress& other) const {
    if (familyOf(*this) != familyOf(other)) return false;
    if (familyOf(*this) == AF_INET)
        return std::memcmp(&v4(*this).sin_addr, &v4(other).sin_addr, sizeof(in_addr)) == 0;
    if (familyOf(*this) == AF_INET6)
        return std::memcmp(&v6(*this).sin6_addr, &v6(other).sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

bool isIpLiteral(const std::string& host) {
    in6_addr a6;
    in_addr a4;
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

std::optional<SocketAddress> numericAddress(const std::string& ip, std::uint16_t port) {
    SocketAddress out;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(out.bytes, &v4, sizeof v4);
        out.length = sizeof v4;
    } else if (::inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(out.bytes, &v6, sizeof v6);
        out.length = sizeof v6;
    } else {
        return std::nullopt;
    }
    return out;
}

Result<std::vector<SocketAddress>> resolveTcp(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        std::string why = rc == EAI_SYSTEM ? systemErrorText(errno) : ::gai_strerror(rc);
        return fail("Could not resolve " + host + ": " + why);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    std::vector<SocketAddress> out;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
            ai->ai_addrlen > sizeof(SocketAddress::bytes))
            continue;
        SocketAddress a;
        std::memcpy(a.bytes, ai->ai_addr, ai->ai_addrlen);
        a.length = static_cast<std::uint32_t>(ai->ai_addrlen);
        out.push_back(a);
    }
    if (out.empty()) return fail("No address found for " + host);
    return out;
}

TcpSocket::~TcpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

TcpSocket& TcpSocket::operator=(TcpSocket&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

int TcpSocket::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void TcpSocket::shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

namespace {

using Clock = std::chrono::steady_clock;

// RFC 8305 section 4: the first address's family, then the other one, in
// turn, each family keeping the resolver's order.
std::vector<const SocketAddress*> interleaveFamilies(std::span<const SocketAddress> addresses) {
    std::vector<const SocketAddress*> first, second, out;
    bool firstIsV6 = !addresses.empty() && addresses.front().isIpv6();
    for (const auto& a : addresses) (a.isIpv6() == firstIsV6 ? first : second).push_back(&a);
    for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size()) out.push_back(first[i]);
        if (i < second.size()) out.push_back(second[i]);
    }
    return out;
}

struct Attempt {
    TcpSocket socket;
    bool firstAddress;
};

// Starts a non-blocking connect; the socket, or the errno of its failure.
std::expected<TcpSocket, int> startAttempt(const SocketAddress& to, bool* connectedAtOnce) {
    auto family = reinterpret_cast<const sockaddr*>(to.bytes)->sa_family;
    TcpSocket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd() < 0) return std::unexpected(errno);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(to.bytes), to.length) == 0) {
        *connectedAtOnce = true;
    } else if (errno != EINPROGRESS) {
        return std::unexpected(errno);
    }
    return s;
}

std::expected<TcpSocket, int> finish(TcpSocket s) {
    int flags = ::fcntl(s.fd(), F_GETFL, 0);
    if (flags < 0 || ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK) < 0) return std::unexpected(errno);
    int one = 1;
    ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

}  // namespace

std::expected<TcpSocket, int> connectTcp(std::span<const SocketAddress> addresses,
                                         std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds attemptDelay) {
    auto order = interleaveFamilies(addresses);
    if (order.empty()) return std::unexpected(EDESTADDRREQ);
    const auto deadline = Clock::now() + timeout;
    auto nextStart = Clock::now();
    std::size_t next = 0;
    std::vector<Attempt> running;
    int firstError = 0;
    auto failed = [&](bool firstAddress, int err) {
        if (firstAddress || firstError == 0) firstError = err;
    };

    for (;;) {
        auto now = Clock::now();
        // A new attempt when the delay has passed, or at once when nothing
        // is pending (the last one failed quickly, e.g. refused).
        if (next < order.size() && (now >= nextStart || running.empty())) {
            bool isFirst = next == 0;
            bool connected = false;
            auto s = startAttempt(*order[next++], &connected);
            if (!s) {
                failed(isFirst, s.error());
                continue;
            }
            if (connected) return finish(std::move(*s));
            running.push_back({std::move(*s), isFirst});
            nextStart = now + attemptDelay;
        }
        if (running.empty()) {
            if (next < order.size()) continue;
            return std::unexpected(firstError != 0 ? firstError : ECONNREFUSED);
        }
        if (now >= deadline) return std::unexpected(ETIMEDOUT);

        auto until = next < order.size() ? std::min(deadline, nextStart) : deadline;
        auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        std::vector<pollfd> fds;
        for (const auto& a : running) fds.push_back({a.socket.fd(), POLLOUT, 0});
        int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(waitMs, 0)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bool anyFailed = false;
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
            if (err == 0) return finish(std::move(running[i].socket));  // the others close as `running` goes
            failed(running[i].firstAddress, err);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            anyFailed = true;
        }
        // RFC 8305 section 5: a failed attempt lets the next one start
        // without waiting out the rest of the delay.
        if (anyFailed) nextStart = Clock::now();
    }
}

}  // namespace vt::platform
