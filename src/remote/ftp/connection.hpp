#pragma once
// A TCP connection to an FTP server, plain or wrapped in TLS: the control
// connection and every data connection use it. Reads and writes give up when
// the idle clock runs out, so a silent server can never hold a session
// forever, and a session's abort switch ends every wait at once.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"
#include "platform/socket_abort.hpp"
#include "platform/tcp_connect.hpp"
#include "remote/ftp/idle_clock.hpp"

typedef struct ssl_st SSL;

namespace vt::ftp {

class TlsContext;

// A resolved socket address (IPv4 or IPv6).
using Address = platform::SocketAddress;

// "Connection error: " + the system's text for an errno value (with the
// "(os error N)" suffix). A time-out reads as ETIMEDOUT.
std::string connectionError(int err);
std::string connectionError(const std::string& text);

class Connection {
public:
    Connection() = default;
    Connection(int fd, std::chrono::milliseconds idle);
    ~Connection();
    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // TCP connect to the first of the addresses that answers, all within
    // the time-out; failures are "Connection error: {}".
    static Result<Connection> open(std::span<const platform::SocketAddress> to,
                                   std::chrono::milliseconds connectTimeout, std::chrono::milliseconds idle);
    static Result<Connection> open(const Address& to, std::chrono::milliseconds connectTimeout,
                                   std::chrono::milliseconds idle);

    // Shares a session's idle clock and abort switch with this connection
    // (by default it has a clock of its own and no switch).
    void attach(std::shared_ptr<IdleClock> clock, std::shared_ptr<platform::SocketAbort> abort);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    Result<Address> localAddress() const;
    Result<Address> peerAddress() const;

    // TLS client handshake on this connection, resuming the context's newest
    // session when there is one. Failure texts are "Secure error: {}".
    Status startTls(TlsContext& tls, const std::string& host);
    // Sends the first message of that handshake and returns without waiting
    // for the answer; startTls then completes it.
    Status offerTls(TlsContext& tls, const std::string& host);
    bool secure() const { return ssl_ != nullptr; }

    // Reads what is there (at most buf.size()); 0 is the orderly end. On a
    // TLS connection the end must be the peer's close_notify: a bare TCP FIN
    // could be forged by anyone on the path to cut a file short.
    Result<std::size_t> readSome(std::span<std::byte> buf);
    Status writeAll(std::span<const std::byte> data);
    Status writeAll(const std::string& text);

    // Sends close_notify (TLS) and the TCP FIN, so the peer sees a complete
    // upload; failures are reported but leave the connection closable.
    Status finishSending();
    // A plain connection's TCP FIN alone, without waiting for the peer's.
    void endSending();
    // Sends close_notify without waiting for anything (after a download or
    // listing has met the peer's close_notify).
    void sendCloseNotify();
    // Closes without any goodbye.
    void close();

    // A buffered line reader over this connection (for replies and listings).
    // Returns the line without its "\n"; nullopt at the end of the stream.
    // A partial last line (no "\n") is returned as a line.
    Result<std::optional<std::string>> readLine(std::size_t maxLine);
    void setReadBuffer(std::size_t capacity);

private:
    Status tlsFailure(int ret, const char* what);
    Status prepareTls(TlsContext& tls, const std::string& host);
    Result<std::size_t> rawRead(std::span<std::byte> buf);
    // Waits until the socket is ready for `events` or the idle clock runs out.
    Status waitFor(unsigned events);
    // Waits for what OpenSSL asked for; false for any other TLS outcome.
    bool tlsWants(int ret, Status& waited);

    int fd_ = -1;
    std::shared_ptr<IdleClock> clock_;
    std::shared_ptr<platform::SocketAbort> abort_;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::size_t bufferPos_ = 0;
    std::size_t bufferCapacity_ = 8192;
};

}  // namespace vt::ftp
