#pragma once
// Checking the server's host key against the user's ~/.ssh/known_hosts (read
// only) and the application's own known_hosts (read, and extended when the
// user trusts a new key).
#include <libssh2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "remote/remote_session.hpp"

namespace vt::sftp {

inline constexpr const char* kHostKeyUnknown = "HOSTKEY_UNKNOWN";
inline constexpr const char* kHostKeyChanged = "HOSTKEY_CHANGED";
inline constexpr const char* kTrustComment = "added by Vintrel FTP";

// How a host is named in known_hosts: the bare host for port 22, "[host]:port"
// otherwise (OpenSSH's form), so a key trusted on one port never vouches for
// a server on another.
std::string knownHostsName(const std::string& host, std::uint16_t port);

// "SHA256:" + unpadded standard Base64 of the digest, as OpenSSH prints it.
std::string fingerprintText(const unsigned char* sha256);

// The key-type name OpenSSH writes for a libssh2 host-key type.
const char* hostKeyTypeName(int hostKeyType);

// Both known-hosts files, read before the handshake so that the key types we
// already know can be asked for first.
class KnownHosts {
public:
    KnownHosts(const KnownHosts&) = delete;
    KnownHosts& operator=(const KnownHosts&) = delete;
    KnownHosts(KnownHosts&&) noexcept = default;
    ~KnownHosts();

    // Fails only when libssh2 cannot make a collection (the SSH error text).
    static Result<KnownHosts> load(LIBSSH2_SESSION* session, const std::string& host, std::uint16_t port,
                                   const SshPaths& paths);

    // Host-key algorithms with those of the keys on file for this host first,
    // then the rest of libssh2's list; empty when no key is on file.
    std::string preferredAlgorithms(LIBSSH2_SESSION* session) const;

    // After the handshake: accepts the presented key, saves it when the user
    // trusted exactly its fingerprint, or fails with the HOSTKEY_* texts.
    Status verify(LIBSSH2_SESSION* session, const std::optional<std::string>& trustHostKey);

private:
    struct Revoked {
        std::string hosts;  // the pattern field of the line
        std::string key;    // Base64 key blob
    };
    struct Collection;
    KnownHosts() = default;
    Status saveTrusted(LIBSSH2_SESSION* session, const char* key, std::size_t keyLen, int keyBit) const;

    std::string name_;
    std::string appFile_;
    std::vector<std::unique_ptr<Collection>> files_;  // the user's first when there is one
    std::vector<Revoked> revoked_;
};

}  // namespace vt::sftp
