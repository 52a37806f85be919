#pragma once
// The TCP connection under an SSH session.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace vt::sftp {

// A connected socket, closed at destruction unless released.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    // Stops both directions at once, so nothing more reaches the peer; the
    // descriptor stays valid until destruction.
    void shutdown();

private:
    int fd_ = -1;
};

// Resolves host (an address literal is used as it is, a name by its first
// address) and connects within the time-out. Failure texts: "Could not
// resolve {}: {}", "No address found for {}", "Could not connect to {}:{}: {}".
Result<Socket> connectTcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace vt::sftp
