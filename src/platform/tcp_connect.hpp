#pragma once
// The one way out to a server over TCP: a host name is resolved to every
// address it has, and the addresses are tried as RFC 8305 ("Happy Eyeballs
// v2") describes, the two families alternating and a new attempt starting
// every 250 ms while earlier ones keep running, under one time-out for all.
// A host whose first address is dead (an IPv6 route that drops packets, a
// name that lists ::1 for a server bound to 127.0.0.1 only) then connects
// over the next one instead of failing or waiting out the time-out.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vt::platform {

// One resolved socket address (IPv4 or IPv6), in the system's own layout.
struct SocketAddress {
    alignas(8) unsigned char bytes[128]{};
    std::uint32_t length = 0;

    bool isIpv6() const;
    std::string ip() const;  // numeric form, no brackets
    std::uint16_t port() const;
    void setPort(std::uint16_t port);
    // Same address, whatever the ports.
    bool sameHost(const SocketAddress& other) const;
};

// True for "192.0.2.1" or "2001:db8::1", false for a name.
bool isIpLiteral(const std::string& host);

// A numeric address and port ("127.0.0.1", "::1"), or nothing for a name.
std::optional<SocketAddress> numericAddress(const std::string& ip, std::uint16_t port);

// Every stream address of a host, in the resolver's order. Failure texts:
// "Could not resolve {host}: {reason}", "No address found for {host}".
Result<std::vector<SocketAddress>> resolveTcp(const std::string& host, std::uint16_t port);

// A connected socket, closed at destruction unless released.
class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : fd_(fd) {}
    ~TcpSocket();
    TcpSocket(TcpSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    TcpSocket& operator=(TcpSocket&& o) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    int fd() const { return fd_; }
    // Hands the descriptor to the caller, who closes it from then on.
    int release();
    // Stops both directions at once, so nothing more reaches the peer; the
    // descriptor stays valid until destruction.
    void shutdown();

private:
    int fd_ = -1;
};

// The gap RFC 8305 recommends between the start of one attempt and the next.
inline constexpr std::chrono::milliseconds kConnectionAttemptDelay{250};

// Connects to the first of the addresses that answers, within the time-out
// for all attempts together. The socket is blocking, with TCP_NODELAY set
// (both protocols send small requests and wait for the answer). On failure
// the errno of the first address's attempt, or ETIMEDOUT when the time ran
// out with an attempt still pending.
std::expected<TcpSocket, int> connectTcp(std::span<const SocketAddress> addresses,
                                         std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds attemptDelay = kConnectionAttemptDelay);

}  // namespace vt::platform
