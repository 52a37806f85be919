#include "remote/ftp/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>

#include "remote/ftp/cert_trust.hpp"

namespace vt::ftp {
namespace {

int firstFaultIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int contextIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Called for every session the server hands out: the full handshake's
// session with TLS 1.2, each NewSessionTicket with TLS 1.3. Returning 1 keeps
// our reference.
int onNewSession(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
    if (!self) return 0;
    self->setNewest(session);
    return 1;
}

// The chain verdict does not end the handshake: OpenSSL keeps it as the
// connection's verify result, and checkPeer decides on it before anything is
// sent. OpenSSL verifies the handshake's signature (CertificateVerify in
// TLS 1.3, ServerKeyExchange in TLS 1.2) against the certificate's key
// regardless of this callback.
int decideAfterHandshake(int ok, X509_STORE_CTX* store) {
    // The verify result ends up as the last fault found; the first one
    // ("self-signed certificate" rather than the name mismatch that follows
    // from it) is what explains the refusal.
    if (!ok) {
        auto* ssl =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (ssl && !SSL_get_ex_data(ssl, firstFaultIndex())) {
            auto fault = static_cast<std::intptr_t>(X509_STORE_CTX_get_error(store));
            SSL_set_ex_data(ssl, firstFaultIndex(), reinterpret_cast<void*>(fault));
        }
    }
    return 1;
}

}  // namespace

std::string lastTlsError() {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0) last = code;
    if (last == 0) return "unknown TLS error";
    const char* reason = ERR_reason_error_string(last);
    if (reason) return reason;
    char buf[256];
    ERR_error_string_n(last, buf, sizeof buf);
    return buf;
}

Result<std::unique_ptr<TlsContext>> TlsContext::create(bool acceptAnyCert, CertTrust trust) {
    std::unique_ptr<TlsContext> self(new TlsContext());
    self->acceptAnyCert_ = acceptAnyCert;
    self->trust_ = std::move(trust);
    self->ctx_ = SSL_CTX_new(TLS_client_method());
    if (!self->ctx_) return fail("Secure error: " + lastTlsError());
    SSL_CTX_set_ex_data(self->ctx_, contextIndex(), self.get());
    // Client-side caching only through our callback: we pick the session to
    // resume ourselves.
    SSL_CTX_set_session_cache_mode(self->ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(self->ctx_, onNewSession);
    if (!acceptAnyCert && SSL_CTX_set_default_verify_paths(self->ctx_) != 1)
        return fail("Secure error: " + lastTlsError());
    SSL_CTX_set_verify(self->ctx_, SSL_VERIFY_PEER, decideAfterHandshake);
    return self;
}

TlsContext::~TlsContext() {
    if (newest_) SSL_SESSION_free(newest_);
    if (ctx_) SSL_CTX_free(ctx_);
}

void TlsContext::setNewest(SSL_SESSION* s) {
    if (newest_) SSL_SESSION_free(newest_);
    newest_ = s;
}

Status TlsContext::checkPeer(SSL* ssl) {
    if (acceptAnyCert_) {
        acceptedBy_ = "accepted without checks (Trust any cert)";
        return {};
    }
    // On a resumed session this is the verdict of the full handshake.
    long verdict = SSL_get_verify_result(ssl);
    if (verdict == X509_V_OK) {
        acceptedBy_ = "verified by the system's trust store";
        return {};
    }
    X509* cert = SSL_get0_peer_certificate(ssl);
    if (!cert) return fail("Secure error: the server sent no certificate");
    CertificateInfo info = describeCertificate(cert);
    // A resumed session ran no verification of its own: its verdict is the
    // stored one.
    if (auto first = reinterpret_cast<std::intptr_t>(SSL_get_ex_data(ssl, firstFaultIndex())))
        verdict = first;
    std::string refused = "Secure error: certificate verify failed (" +
                          std::string(X509_verify_cert_error_string(verdict)) + ")";
    // A data connection must show the certificate the control connection did.
    if (approved_) {
        if (info.fingerprint == *approved_) return {};
        return fail(std::move(refused));
    }
    const std::string name = trustName(trust_.host, trust_.port);
    auto trusted = trustedFingerprints(trust_.file, name);
    if (std::find(trusted.begin(), trusted.end(), info.fingerprint) != trusted.end()) {
        approved_ = info.fingerprint;
        acceptedBy_ = "trusted earlier for " + name + " (SHA-256 " + info.fingerprint + ")";
        return {};
    }
    // Like a changed host key, a changed certificate is refused whatever the
    // user says now: the old line has to go first.
    if (!trusted.empty()) {
        return fail(untrustedCertificate("Secure error: the certificate of " + name +
                                             " differs from the one trusted before (" + trusted.back() + ")",
                                         "changed", trust_.host, trust_.port, info, trusted.back(),
                                         trust_.file));
    }
    if (trust_.trust && *trust_.trust == info.fingerprint) {
        if (!trust_.file.empty()) {
            if (auto saved = rememberCertificate(trust_.file, name, info.fingerprint); !saved) return saved;
        }
        approved_ = info.fingerprint;
        acceptedBy_ = "trusted now for " + name + " (SHA-256 " + info.fingerprint + ")";
        return {};
    }
    return fail(untrustedCertificate(std::move(refused), "unknown", trust_.host, trust_.port, info,
                                     std::nullopt, trust_.file));
}

std::string TlsContext::describe() const {
    std::string provider = OpenSSL_version(OPENSSL_VERSION);
    return acceptAnyCert_ ? "AcceptAnyCert(" + provider + ")" : "SystemVerifier(" + provider + ")";
}

}  // namespace vt::ftp
