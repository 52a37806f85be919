#include "remote/ftp/connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/folders.hpp"
#include "platform/socket_io.hpp"
#include "platform/tcp_connect.hpp"
#include "remote/ftp/tls.hpp"

namespace vt::ftp {

std::string connectionError(int err) {
    if (err == EAGAIN || err == EWOULDBLOCK) err = ETIMEDOUT;
    return "Connection error: " + platform::systemErrorText(err);
}

std::string connectionError(const std::string& text) { return "Connection error: " + text; }

namespace {
// A socket that fails, ends or stays silent past the idle limit: the link is
// gone, which the transfer retries, unlike anything the server says.
Error linkError(int err) { return Error{ErrorCode::LinkLost, connectionError(err)}; }
Error linkError(const std::string& text) { return Error{ErrorCode::LinkLost, connectionError(text)}; }
}  // namespace

Connection::Connection(int fd, std::chrono::milliseconds idle)
    : fd_(fd), clock_(std::make_shared<IdleClock>(idle)) {
    // Every wait is a poll() against the idle clock, which a per-call socket
    // time-out could not give: it restarts on each byte and knows nothing of
    // the other connections of the same operation.
    platform::makeNonBlocking(fd_);
}

void Connection::attach(std::shared_ptr<IdleClock> clock, std::shared_ptr<platform::SocketAbort> abort) {
    clock_ = std::move(clock);
    if (abort_ && fd_ >= 0) abort_->forget(fd_);
    abort_ = std::move(abort);
    if (abort_ && fd_ >= 0) abort_->watch(fd_);
}

Status Connection::waitFor(unsigned events) {
    while (true) {
        int left = clock_->remainingMs();
        if (left == 0) {
            clock_->noteRanOut();
            return fail(linkError(ETIMEDOUT));
        }
        auto ready = platform::waitSocket(fd_, events, left);
        if (!ready) return fail(linkError(ready.error()));
        if (*ready) return {};  // readiness or an error the next call reports
    }
}

bool Connection::tlsWants(int ret, Status& waited) {
    int err = SSL_get_error(ssl_, ret);
    if (err == SSL_ERROR_WANT_READ) {
        waited = waitFor(platform::kReadable);
    } else if (err == SSL_ERROR_WANT_WRITE) {
        waited = waitFor(platform::kWritable);
    } else {
        return false;
    }
    ERR_clear_error();
    return true;
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& o) noexcept { *this = std::move(o); }

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
        ssl_ = std::exchange(o.ssl_, nullptr);
        clock_ = std::move(o.clock_);
        abort_ = std::move(o.abort_);
        buffer_ = std::move(o.buffer_);
        bufferPos_ = std::exchange(o.bufferPos_, 0);
        bufferCapacity_ = o.bufferCapacity_;
    }
    return *this;
}

Result<Connection> Connection::open(std::span<const platform::SocketAddress> to,
                                    std::chrono::milliseconds connectTimeout,
                                    std::chrono::milliseconds idle) {
    auto socket = platform::connectTcp(to, connectTimeout);
    if (!socket) return fail(connectionError(socket.error()));
    return Connection(socket->release(), idle);
}

Result<Connection> Connection::open(const Address& to, std::chrono::milliseconds connectTimeout,
                                    std::chrono::milliseconds idle) {
    return open(std::span(&to, 1), connectTimeout, idle);
}

Result<Address> Connection::localAddress() const {
    auto a = platform::localAddress(fd_);
    if (!a) return fail(connectionError(a.error()));
    return *a;
}

Result<Address> Connection::peerAddress() const {
    auto a = platform::peerAddress(fd_);
    if (!a) return fail(connectionError(a.error()));
    return *a;
}

Status Connection::tlsFailure(int ret, const char* what) {
    int err = SSL_get_error(ssl_, ret);
    // The socket failing, the wait running out or the peer vanishing without
    // close_notify are failures of the link, not of TLS.
    if (err == SSL_ERROR_SYSCALL) {
        int sysErr = errno;
        ERR_clear_error();
        if (sysErr == 0)
            return fail(
                Error{ErrorCode::LinkLost, connectionError(std::string("connection closed during ") + what)});
        return fail(Error{ErrorCode::LinkLost, connectionError(sysErr)});
    }
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        // The caller gave up waiting for the socket.
        ERR_clear_error();
        return fail(Error{ErrorCode::LinkLost, connectionError(ETIMEDOUT)});
    }
    const bool cut = ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
    std::string text = lastTlsError();
    // Say why the certificate was refused, when it was the reason.
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK && SSL_get_verify_callback(ssl_) == nullptr && !SSL_is_init_finished(ssl_))
        text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    return fail(Error{cut ? ErrorCode::LinkLost : ErrorCode::General, "Secure error: " + text});
}

namespace {

// Moves `group` to the front of the groups the handshake offers: those set
// on the context, or else OpenSSL's defaults.
void preferGroup(SSL* ssl, int group) {
    if (group <= 0) return;
    std::vector<int> groups;
    if (const int count = SSL_get1_groups(ssl, nullptr); count > 0) {
        groups.resize(static_cast<std::size_t>(count));
        SSL_get1_groups(ssl, groups.data());
    } else {
        groups = {NID_X25519,    NID_X9_62_prime256v1, NID_X448,      NID_secp521r1, NID_secp384r1,
                  NID_ffdhe2048, NID_ffdhe3072,        NID_ffdhe4096, NID_ffdhe6144, NID_ffdhe8192};
    }
    const auto at = std::find(groups.begin(), groups.end(), group);
    if (at == groups.end() || at == groups.begin()) return;
    std::rotate(groups.begin(), at, at + 1);
    (void)SSL_set1_groups(ssl, groups.data(), static_cast<long>(groups.size()));
}

}  // namespace

Status Connection::offerTls(TlsContext& tls, const std::string& host) {
    if (auto ready = prepareTls(tls, host); !ready) return ready;
    ERR_clear_error();
    const int ret = SSL_connect(ssl_);
    if (ret == 1) return {};
    const int err = SSL_get_error(ssl_, ret);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
        return tlsFailure(ret, "the TLS handshake");
    ERR_clear_error();
    return {};
}

Status Connection::prepareTls(TlsContext& tls, const std::string& host) {
    ERR_clear_error();
    ssl_ = SSL_new(tls.ctx());
    if (!ssl_) return fail("Secure error: " + lastTlsError());
    SSL_set_fd(ssl_, fd_);
    bool literal = platform::isIpLiteral(host);
    // SNI carries names only (RFC 6066 section 3 forbids address literals).
    if (!literal) SSL_set_tlsext_host_name(ssl_, host.c_str());
    if (!tls.acceptAnyCert()) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        int ok =
            literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) : SSL_set1_host(ssl_, host.c_str());
        if (ok != 1) return fail("Secure error: " + lastTlsError());
    }
    if (SSL_SESSION* resume = tls.newestSession()) SSL_set_session(ssl_, resume);
    preferGroup(ssl_, tls.keyGroup());
    return {};
}

Status Connection::startTls(TlsContext& tls, const std::string& host) {
    if (!ssl_) {
        if (auto ready = prepareTls(tls, host); !ready) return ready;
    }
    while (true) {
        ERR_clear_error();
        int ret = SSL_connect(ssl_);
        if (ret == 1) {
            if (const int group = SSL_get_negotiated_group(ssl_); group > 0) tls.setKeyGroup(group);
            return tls.checkPeer(ssl_);
        }
        Status waited;
        if (!tlsWants(ret, waited)) return tlsFailure(ret, "the TLS handshake");
        if (!waited) return waited;
    }
}

Result<std::size_t> Connection::readSome(std::span<std::byte> buf) {
    if (fd_ < 0) return fail(linkError("connection closed"));
    if (bufferPos_ < buffer_.size()) {
        std::size_t n = std::min(buf.size(), buffer_.size() - bufferPos_);
        std::memcpy(buf.data(), buffer_.data() + bufferPos_, n);
        bufferPos_ += n;
        return n;
    }
    return rawRead(buf);
}

Result<std::size_t> Connection::rawRead(std::span<std::byte> buf) {
    if (buf.empty()) return 0;
    while (ssl_) {
        ERR_clear_error();
        std::size_t got = 0;
        int ret = SSL_read_ex(ssl_, buf.data(), buf.size(), &got);
        if (ret == 1) {
            clock_->moved(got);
            return got;
        }
        if (SSL_get_error(ssl_, ret) == SSL_ERROR_ZERO_RETURN) return 0;  // close_notify: a real end
        Status waited;
        if (!tlsWants(ret, waited)) {
            auto failure = tlsFailure(ret, "a read");
            return fail(std::move(failure.error()));
        }
        if (!waited) return fail(std::move(waited.error()));
    }
    while (true) {
        auto n = platform::receiveSome(fd_, buf);
        if (n) {
            clock_->moved(*n);
            return *n;
        }
        if (n.error() != EAGAIN) return fail(linkError(n.error()));
        if (auto waited = waitFor(platform::kReadable); !waited) return fail(std::move(waited.error()));
    }
}

Status Connection::writeAll(std::span<const std::byte> data) {
    if (fd_ < 0) return fail(linkError("connection closed"));
    while (!data.empty()) {
        if (ssl_) {
            ERR_clear_error();
            std::size_t wrote = 0;
            // After WANT_WRITE OpenSSL needs the same bytes offered again,
            // which `data` still holds.
            int ret = SSL_write_ex(ssl_, data.data(), data.size(), &wrote);
            if (ret != 1) {
                Status waited;
                if (!tlsWants(ret, waited)) return tlsFailure(ret, "a write");
                if (!waited) return waited;
                continue;
            }
            clock_->moved(wrote);
            data = data.subspan(wrote);
        } else {
            auto n = platform::sendSome(fd_, data);
            if (!n) {
                if (n.error() != EAGAIN) return fail(linkError(n.error()));
                if (auto waited = waitFor(platform::kWritable); !waited) return waited;
                continue;
            }
            clock_->moved(*n);
            data = data.subspan(*n);
        }
    }
    return {};
}

Status Connection::writeAll(const std::string& text) {
    return writeAll(std::as_bytes(std::span<const char>(text.data(), text.size())));
}

Status Connection::finishSending() {
    if (fd_ < 0) return {};
    Status result;
    while (ssl_) {
        ERR_clear_error();
        int ret = SSL_shutdown(ssl_);
        if (ret >= 0) break;
        if (!tlsWants(ret, result)) {
            result = tlsFailure(ret, "the TLS shutdown");
            break;
        }
        if (!result) break;
    }
    platform::shutdownSending(fd_);
    // Wait for the peer to close its side before we close ours. Closing a
    // socket with unread input sends a TCP reset, and a TLS 1.3 server sends
    // session tickets on the data connection that an uploader never reads:
    // the reset then makes the server throw away the end of the upload
    // ("426 Failure reading network stream").
    for (int quiet = 0; result && ssl_ && quiet < 2;) {
        // Reads up to the peer's close_notify; tickets are consumed on the way.
        ERR_clear_error();
        int ret = SSL_shutdown(ssl_);
        if (ret == 1) break;
        if (ret == 0) {
            ++quiet;
            continue;
        }
        Status waited;
        if (!tlsWants(ret, waited) || !waited) break;
    }
    ERR_clear_error();
    std::byte sink[4096];
    while (true) {
        auto n = platform::receiveSome(fd_, sink);
        if (n && *n > 0) continue;
        if (!n && n.error() == EAGAIN && waitFor(platform::kReadable)) continue;
        break;
    }
    return result;
}

void Connection::endSending() {
    if (fd_ >= 0 && !ssl_) platform::shutdownSending(fd_);
}

void Connection::sendCloseNotify() {
    if (!ssl_ || fd_ < 0) return;
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);
    ERR_clear_error();
}

void Connection::close() {
    if (ssl_) {
        // Freeing a connection that never finished its TLS shutdown makes
        // OpenSSL mark its session as not resumable, and the session is the
        // one every later data connection has to resume. A connection closed
        // without a goodbye is not evidence against the session itself.
        SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        if (abort_) abort_->forget(fd_);
        platform::closeSocket(fd_);
        fd_ = -1;
    }
    buffer_.clear();
    bufferPos_ = 0;
}

void Connection::setReadBuffer(std::size_t capacity) { bufferCapacity_ = capacity; }

Result<std::optional<std::string>> Connection::readLine(std::size_t maxLine) {
    std::string line;
    while (true) {
        if (bufferPos_ < buffer_.size()) {
            auto nl = buffer_.find('\n', bufferPos_);
            std::size_t end = nl == std::string::npos ? buffer_.size() : nl;
            line.append(buffer_, bufferPos_, end - bufferPos_);
            bufferPos_ = nl == std::string::npos ? buffer_.size() : nl + 1;
            if (line.size() > maxLine) return fail("Response contains an invalid syntax");
            if (nl != std::string::npos) return std::optional<std::string>(std::move(line));
        }
        buffer_.resize(bufferCapacity_);
        bufferPos_ = 0;
        auto got = rawRead(std::as_writable_bytes(std::span<char>(buffer_.data(), buffer_.size())));
        buffer_.resize(got ? *got : 0);
        if (!got) return fail(std::move(got.error()));
        if (*got == 0) {
            if (line.empty()) return std::optional<std::string>();
            return std::optional<std::string>(std::move(line));
        }
    }
}

}  // namespace vt::ftp
