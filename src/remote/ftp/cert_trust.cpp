/*
 * Turns an X.509 certificate into printable fields and a SHA-256 fingerprint, and keeps accepted
 * fingerprints in a text file keyed by server. The name from trustName is the key that
 * rememberCertificate appends and trustedFingerprints looks up by exact comparison, so both must
 * be given the same spelling. The fingerprint from describeCertificate is the value stored beside
 * it. For a certificate that is turned down, untrustedCertificate packs the same fields into the
 * error's JSON detail.
 */
#include "remote/ftp/cert_trust.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/folders.hpp"

namespace vt::ftp {
namespace {

// Appends from this process go one at a time; the file lock keeps other
// processes' lines whole.
std::mutex gAppendMutex;

std::string nameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    // RFC 2253 order and escaping, but UTF-8 kept as it is.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    std::string text(data ? data : "", len > 0 ? static_cast<std::size_t>(len) : 0);
    BIO_free(bio);
    return lossyUtf8(text);
}

// A missing or unparsable time gives an empty string instead of failing the whole description.
std::string timeText(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

CertificateInfo describeCertificate(X509* cert) {
    CertificateInfo info;
    info.subject = nameText(X509_get_subject_name(cert));
    info.issuer = nameText(X509_get_issuer_name(cert));
    info.validFrom = timeText(X509_get0_notBefore(cert));
    info.validUntil = timeText(X509_get0_notAfter(cert));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // If hashing fails the fingerprint stays empty, and rememberCertificate refuses an empty one.
    if (X509_digest(cert, EVP_sha256(), digest, &len) == 1) {
        static const char* const kHex = "0123456789ABCDEF";
        for (unsigned int i = 0; i < len; ++i) {
            if (i) info.fingerprint += ':';
            // High four bits first, then the low four: byte 0x3A becomes "3A".
            info.fingerprint += kHex[digest[i] >> 4];
            info.fingerprint += kHex[digest[i] & 15];
        }
    }
    return info;
}

std::string trustName(const std::string& host, std::uint16_t port) {
    // Only an IPv6 literal holds a colon, and the brackets keep its colons apart from the port's:
    // "::1" with port 990 gives "[::1]:990".
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::vector<std::string> trustedFingerprints(const std::string& file, const std::string& name) {
    std::vector<std::string> out;
    if (file.empty()) return out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string who, fingerprint;
        // Blank lines, lines with a single field and # comments are skipped; anything after the
        // second field is ignored.
        if (!(fields >> who >> fingerprint) || who.starts_with('#')) continue;
        if (who == name) out.push_back(fingerprint);
    }
    return out;
}

Status rememberCertificate(const std::string& file, const std::string& name, const std::string& fingerprint) {
    // One line of two fields: a name that could break the line or add a
    // field would make the file vouch for something else.
    auto plain = [](const std::string& t) {
        // The unsigned parameter matters: with a signed char, UTF-8 bytes from 0x80 up would be
        // negative and count as control characters.
        return !t.empty() &&
               std::none_of(t.begin(), t.end(), [](unsigned char ch) { return ch <= ' ' || ch == 0x7f; });
    };
    if (!plain(name) || !plain(fingerprint))
        return fail("Could not save the certificate: unusable host name");
    std::filesystem::path path(file);
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // An existing folder sets no error here, so only a real failure to create it ends the call.
    if (ec) return fail(path.parent_path().string() + ": " + platform::systemErrorText(ec.value()));
    std::lock_guard lock(gAppendMutex);
    if (auto st = platform::appendLineDurably(file, name + " " + fingerprint + "\n"); !st)
        return fail("Could not save the certificate: " + file + ": " + platform::systemErrorText(st.error()));
    return {};
}

Error untrustedCertificate(std::string text, const char* state, const std::string& host, std::uint16_t port,
                           const CertificateInfo& info, const std::optional<std::string>& trusted,
                           const std::string& file) {
    Json d = Json::object();
    d["kind"] = "certificate";
    d["state"] = state;
    d["host"] = lossyUtf8(host);
    d["port"] = port;
    d["subject"] = info.subject;
    d["issuer"] = info.issuer;
    d["validFrom"] = info.validFrom;
    d["validUntil"] = info.validUntil;
    d["fingerprint"] = info.fingerprint;
    // With no earlier fingerprint the key is still present, as null, so the detail has the same
    // keys in both states.
    d["trustedFingerprint"] = trusted ? Json(*trusted) : Json(nullptr);
    d["file"] = file.empty() ? Json(nullptr) : Json(lossyUtf8(file));
    Error e(std::move(text));
    e.detail = d.dump();
    return e;
}

}  // namespace vt::ftp
