#include "platform/socket_io.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vt::platform {

std::expected<bool, int> waitSocket(int fd, unsigned events, int timeoutMs) {
    pollfd p{fd, 0, 0};
    if (events & kReadable) p.events |= POLLIN;
    if (events & kWritable) p.events |= POLLOUT;
    int ready = ::poll(&p, 1, timeoutMs);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno == EINTR) return true;
    return std::unexpected(errno);
}

void makeNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void acknowledgeAtOnce(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

namespace {

using NameCall = int (*)(int, sockaddr*, socklen_t*);

std::expected<SocketAddress, int> socketName(int fd, NameCall call) {
    SocketAddress a;
    socklen_t length = sizeof a.bytes;
    if (call(fd, reinterpret_cast<sockaddr*>(a.bytes), &length) != 0) return std::unexpected(errno);
    a.length = length;
    return a;
}

}  // namespace

std::expected<SocketAddress, int> localAddress(int fd) { return socketName(fd, ::getsockname); }
std::expected<SocketAddress, int> peerAddress(int fd) { return socketName(fd, ::getpeername); }

std::expected<std::size_t, int> receiveSome(int fd, std::span<std::byte> buf) {
    while (true) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(errno == EWOULDBLOCK ? EAGAIN : errno);
    }
}

std::expected<std::size_t, int> sendSome(int fd, std::span<const std::byte> data) {
    while (true) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(errno == EWOULDBLOCK ? EAGAIN : errno);
    }
}

bool peerHasClosed(int fd) {
    char c = 0;
    ssize_t n;
    do n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void shutdownSending(int fd) { ::shutdown(fd, SHUT_WR); }

void closeSocket(int fd) { ::close(fd); }

TcpListener::~TcpListener() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, int> TcpListener::listenOn(SocketAddress local) {
    local.setPort(0);
    const int family = local.isIpv6() ? AF_INET6 : AF_INET;
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return std::unexpected(errno);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(local.bytes), local.length) != 0 ||
        ::listen(fd_, 1) != 0)
        return std::unexpected(errno);
    auto bound = localAddress(fd_);
    if (!bound) return std::unexpected(bound.error());
    address_ = *bound;
    return {};
}

std::expected<std::pair<int, SocketAddress>, int> TcpListener::acceptOne() {
    SocketAddress from;
    socklen_t length = sizeof from.bytes;
    int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(from.bytes), &length, SOCK_CLOEXEC);
    if (fd < 0) return std::unexpected(errno == EWOULDBLOCK ? EAGAIN : errno);
    from.length = length;
    return std::pair{fd, from};
}

}  // namespace vt::platform
