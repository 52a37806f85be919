#pragma once
// FTPS certificates the user chose to trust although the system does not
// vouch for them (self-signed, a private authority, another name): kept by
// SHA-256 fingerprint per host and port in the application's own file, one
// line each, appended and never rewritten, as trusted host keys are.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

typedef struct x509_st X509;

namespace vt::ftp {

struct CertificateInfo {
    std::string subject;
    std::string issuer;
    std::string validFrom;   // ISO 8601, UTC
    std::string validUntil;  // ISO 8601, UTC
    // SHA-256 of the DER form: upper-case hex pairs joined by colons.
    std::string fingerprint;
};

CertificateInfo describeCertificate(X509* cert);

// How a server is named in the file: "host:port", an IPv6 address in brackets.
std::string trustName(const std::string& host, std::uint16_t port);

// The fingerprints trusted for `name`, oldest first; none when the file is
// missing or unreadable.
std::vector<std::string> trustedFingerprints(const std::string& file, const std::string& name);

// Appends "name fingerprint" to the file, creating it and its folder.
Status rememberCertificate(const std::string& file, const std::string& name, const std::string& fingerprint);

// A certificate that is not trusted ("unknown") or not the one trusted before
// ("changed"): `text` for people, and the details as JSON for the page.
Error untrustedCertificate(std::string text, const char* state, const std::string& host, std::uint16_t port,
                           const CertificateInfo& info, const std::optional<std::string>& trusted,
                           const std::string& file);

}  // namespace vt::ftp
