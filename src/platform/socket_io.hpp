#pragma once
// The calls on a connected or listening socket that the FTP connection and
// the SSH transfer loops need: waiting for readiness, reading and writing
// without blocking, addresses, and the listener of an active-mode data
// connection. Failures are errno values; the caller words them.
#include <cstddef>
#include <expected>
#include <span>

#include "platform/tcp_connect.hpp"

namespace vt::platform {

enum SocketEvents : unsigned { kReadable = 1U, kWritable = 2U };

// Waits until the socket is ready for `events` (kReadable | kWritable), an
// error or hang-up is pending, or `timeoutMs` passes (negative: no limit).
// True when ready, false when the time ran out; an interrupted wait counts
// as "ready", so the caller's next call looks again.
std::expected<bool, int> waitSocket(int fd, unsigned events, int timeoutMs);

// Every wait on the socket is ours from now on: calls return EAGAIN instead
// of blocking. Small requests go out at once (no Nagle delay).
void makeNonBlocking(int fd);

std::expected<SocketAddress, int> localAddress(int fd);
std::expected<SocketAddress, int> peerAddress(int fd);

// What is there, at most buf.size(); 0 is the orderly end. EAGAIN when
// nothing is there yet; interrupted calls are repeated.
std::expected<std::size_t, int> receiveSome(int fd, std::span<std::byte> buf);
// As much as the socket takes now; a peer that is gone is an error, never a
// signal.
std::expected<std::size_t, int> sendSome(int fd, std::span<const std::byte> data);

// True when the peer has ended the connection (its FIN or a reset has
// arrived) and nothing is left to read; never waits.
bool peerHasClosed(int fd);

// Acknowledges the next data to arrive at once rather than on the
// delayed-ACK timer. A peer that holds a small write back until its previous
// one is acknowledged (Nagle's algorithm) otherwise stalls for that timer,
// about 40 ms, on every such pair. The system returns to delaying on its own,
// so this is set again before each wait for a reply.
void acknowledgeAtOnce(int fd);

// Sends the FIN: the peer reads the end of the stream.
void shutdownSending(int fd);
void closeSocket(int fd);

// A listening socket on `local` with the system choosing the port, for one
// incoming connection; closed at destruction.
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::expected<void, int> listenOn(SocketAddress local);
    // The address to announce, port included.
    const SocketAddress& address() const { return address_; }
    int fd() const { return fd_; }
    // One waiting connection and where it comes from; EAGAIN when there is
    // none yet. The socket is the caller's to close.
    std::expected<std::pair<int, SocketAddress>, int> acceptOne();

private:
    int fd_ = -1;
    SocketAddress address_;
};

}  // namespace vt::platform
