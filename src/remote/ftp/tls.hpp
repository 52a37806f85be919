#pragma once
// The TLS client configuration of one FTPS session: shared by the control
// connection and every data connection, so data connections can resume the
// control connection's TLS session (vsftpd with require_ssl_reuse, FileZilla
// Server and others refuse a data connection that does not: "522 ... session
// reuse required").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;
typedef struct ssl_st SSL;

namespace vt::ftp {

// Which certificates the system does not vouch for are accepted all the same.
struct CertTrust {
    std::string host;
    std::uint16_t port = 0;
    // The application's trusted-certificates file; empty: none is read or kept.
    std::string file;
    // A fingerprint the user has just chosen to trust: accepted and kept.
    std::optional<std::string> trust;
};

class TlsContext {
public:
    // acceptAnyCert: skip the chain, issuer, name and date checks of the
    // server certificate ("AcceptAnyCert"). The handshake signature is still
    // verified by OpenSSL, so the server must hold the key of the certificate
    // it sent. Otherwise: the system trust store and host-name verification,
    // or a certificate the user trusted for this host and port.
    static Result<std::unique_ptr<TlsContext>> create(bool acceptAnyCert, CertTrust trust = {});
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* ctx() const { return ctx_; }
    bool acceptAnyCert() const { return acceptAnyCert_; }
    // The newest session the server gave us, or null. With TLS 1.3 servers
    // send fresh tickets as the connection goes on; resuming an old one can
    // be refused, so the callback keeps replacing this.
    SSL_SESSION* newestSession() const { return newest_; }
    void setNewest(SSL_SESSION* s);

    // The key exchange group the server chose in the last handshake (0 before
    // any). A TLS 1.3 client sends a key share for its first group only; a
    // server that wants another (vsftpd takes P-256 alone) answers with a
    // HelloRetryRequest, a round trip more on every data connection. Later
    // handshakes put this group first, the list of groups offered unchanged.
    int keyGroup() const { return keyGroup_; }
    void setKeyGroup(int nid) { keyGroup_ = nid; }

    // After each handshake, before anything is sent: the verdict on the
    // server's certificate. The first certificate accepted by the user's
    // trust is the only one accepted on later connections of this context.
    Status checkPeer(SSL* ssl);
    // How the last certificate checkPeer let through was accepted, in words.
    const std::string& acceptedBy() const { return acceptedBy_; }

    // Debug form, e.g. for logs: "AcceptAnyCert(OpenSSL 3.0.x ...)".
    std::string describe() const;

private:
    TlsContext() = default;
    SSL_CTX* ctx_ = nullptr;
    SSL_SESSION* newest_ = nullptr;
    int keyGroup_ = 0;
    bool acceptAnyCert_ = false;
    CertTrust trust_;
    std::optional<std::string> approved_;
    std::string acceptedBy_;
};

// The text of the newest OpenSSL error on this thread (and clears the queue).
std::string lastTlsError();

}  // namespace vt::ftp
