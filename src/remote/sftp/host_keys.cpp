#include "remote/sftp/host_keys.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

#include "core/json.hpp"
#include "platform/file_io.hpp"
#include "platform/folders.hpp"
#include "remote/sftp/ssh_error.hpp"

namespace vt::sftp {

namespace {

struct KeyType {
    int hostKeyType;         // LIBSSH2_HOSTKEY_TYPE_*
    int knownHostBit;        // LIBSSH2_KNOWNHOST_KEY_*
    const char* name;        // as written in known_hosts
    const char* algorithms;  // host-key algorithms that present such a key
};

constexpr std::array<KeyType, 6> kKeyTypes{{
    {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519", "ssh-ed25519"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256",
     "ecdsa-sha2-nistp256"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384",
     "ecdsa-sha2-nistp384"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521",
     "ecdsa-sha2-nistp521"},
    {LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_KNOWNHOST_KEY_SSHRSA, "ssh-rsa", "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
    {LIBSSH2_HOSTKEY_TYPE_DSS, LIBSSH2_KNOWNHOST_KEY_SSHDSS, "ssh-dss", "ssh-dss"},
}};

const KeyType* keyTypeOf(int hostKeyType) {
    for (const auto& k : kKeyTypes)
        if (k.hostKeyType == hostKeyType) return &k;
    return nullptr;
}

std::string base64(const unsigned char* data, std::size_t len) {
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// OpenSSH host patterns: '*' and '?' wildcards, compared without case.
bool globMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                             std::tolower(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// A hashed entry "|1|salt|hash": HMAC-SHA1 of the name keyed with the salt.
bool hashedMatch(std::string_view entry, const std::string& name) {
    entry.remove_prefix(3);
    auto bar = entry.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = unbase64(entry.substr(0, bar));
    auto hash = unbase64(entry.substr(bar + 1));
    if (!salt || !hash) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
              reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &digestLen))
        return false;
    return hash->size() == digestLen && std::equal(hash->begin(), hash->end(), digest);
}

bool hostsMatch(std::string_view field, const std::string& name) {
    bool matched = false;
    while (!field.empty()) {
        auto comma = field.find(',');
        std::string_view pattern = field.substr(0, comma);
        field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
        bool negated = pattern.starts_with('!');
        if (negated) pattern.remove_prefix(1);
        bool hit = pattern.starts_with("|1|") ? hashedMatch(pattern, name) : globMatch(pattern, name);
        if (hit && negated) return false;
        matched = matched || hit;
    }
    return matched;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Serialises trusts within the process; the append's file lock covers other processes.
std::mutex gTrustMutex;

}  // namespace

struct KnownHosts::Collection {
    LIBSSH2_KNOWNHOSTS* hosts = nullptr;
    std::string path;  // the file the entries were read from
    ~Collection() {
        if (hosts) libssh2_knownhost_free(hosts);
    }
};

std::string knownHostsName(const std::string& host, std::uint16_t port) {
    if (port == 22) return host;
    return "[" + host + "]:" + std::to_string(port);
}

std::string fingerprintText(const unsigned char* sha256) {
    std::string b64 = base64(sha256, 32);
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

const char* hostKeyTypeName(int hostKeyType) {
    const KeyType* k = keyTypeOf(hostKeyType);
    return k ? k->name : "unknown";
}

// The fingerprint of a key as it stands in a known_hosts entry; empty when unreadable.
static std::string savedFingerprint(const libssh2_knownhost* entry) {
    if (!entry || !entry->key) return {};
    auto blob = unbase64(entry->key);
    if (!blob || blob->empty()) return {};
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    if (EVP_Digest(blob->data(), blob->size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
        len != digest.size())
        return {};
    return fingerprintText(digest.data());
}

KnownHosts::~KnownHosts() = default;

Result<KnownHosts> KnownHosts::load(LIBSSH2_SESSION* session, const std::string& host, std::uint16_t port,
                                    const SshPaths& paths) {
    KnownHosts kh;
    kh.name_ = knownHostsName(host, port);
    kh.appFile_ = paths.appKnownHosts;
    std::vector<std::string> files;
    if (paths.homeDir)
        files.push_back((std::filesystem::path(*paths.homeDir) / ".ssh" / "known_hosts").string());
    files.push_back(paths.appKnownHosts);

    for (std::size_t i = 0; i < files.size(); ++i) {
        auto c = std::make_unique<Collection>();
        c->path = files[i];
        c->hosts = libssh2_knownhost_init(session);
        if (!c->hosts) return fail(sessionErrorText(session));
        std::ifstream in(files[i], std::ios::binary);
        bool isUserFile = paths.homeDir && i == 0;
        // A missing or unreadable user file gives no result at all; the
        // application file then simply knows nothing.
        if (!in && isUserFile) continue;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto f = fields(line);
            if (f.empty() || f[0].starts_with('#')) continue;
            if (f[0].starts_with('@')) {
                // libssh2 would take the marker for a host name. A revoked key
                // must never be accepted; certificate authorities are not used.
                if (f[0] == "@revoked" && f.size() >= 4)
                    kh.revoked_.push_back({std::string(f[1]), std::string(f[3])});
                continue;
            }
            // Line by line, so that a line libssh2 cannot parse (a key type
            // it does not know, a typo) hides nothing after it.
            libssh2_knownhost_readline(c->hosts, line.data(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        }
        kh.files_.push_back(std::move(c));
    }
    return kh;
}

std::string KnownHosts::preferredAlgorithms(LIBSSH2_SESSION* session) const {
    std::vector<std::string> first;
    for (const auto& k : kKeyTypes) {
        for (const auto& c : files_) {
            // A host entry of this type with some other key is a "mismatch":
            // that is how we learn the type is on file without knowing the key.
            int rc = libssh2_knownhost_checkp(
                c->hosts, name_.c_str(), -1, "-", 1,
                LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_BASE64 | k.knownHostBit, nullptr);
            if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
                first.emplace_back(k.algorithms);
                break;
            }
        }
    }
    if (first.empty()) return {};

    const char** algs = nullptr;
    int n = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algs);
    if (n <= 0) return {};
    std::vector<std::string> supported(algs, algs + n);
    libssh2_free(session, algs);

    std::vector<std::string> order;
    auto add = [&](std::string_view alg) {
        if (std::find(supported.begin(), supported.end(), alg) == supported.end()) return;
        if (std::find(order.begin(), order.end(), alg) != order.end()) return;
        order.emplace_back(alg);
    };
    for (const auto& list : first) {
        std::string_view rest = list;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            add(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    for (const auto& alg : supported) add(alg);
    std::string joined;
    for (const auto& alg : order) joined += (joined.empty() ? "" : ",") + alg;
    return joined;
}

Status KnownHosts::verify(LIBSSH2_SESSION* session, const std::optional<std::string>& trustHostKey) {
    std::size_t keyLen = 0;
    int hostKeyType = 0;
    const char* key = libssh2_session_hostkey(session, &keyLen, &hostKeyType);
    if (!key || keyLen == 0) return fail("Server sent no host key");
    const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash) return fail("Server sent no host key");
    std::string fingerprint = fingerprintText(reinterpret_cast<const unsigned char*>(hash));
    std::string description = std::string(hostKeyTypeName(hostKeyType)) + "|" + fingerprint;

    const KeyType* type = keyTypeOf(hostKeyType);
    int keyBit = type ? type->knownHostBit : LIBSSH2_KNOWNHOST_KEY_UNKNOWN;

    std::string keyBase64 = base64(reinterpret_cast<const unsigned char*>(key), keyLen);
    for (const auto& r : revoked_)
        if (r.key == keyBase64 && hostsMatch(r.hosts, name_))
            return fail(std::string(kHostKeyChanged) + "|" + description);

    bool matched = false;
    for (const auto& c : files_) {
        libssh2_knownhost* entry = nullptr;
        int rc = libssh2_knownhost_checkp(
            c->hosts, name_.c_str(), -1, key, keyLen,
            LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBit, &entry);
        // A different key in either file wins over a match in the other, and
        // no trust given by the user can override it. The saved key and its
        // file go with the refusal, so the user can tell what to remove where.
        if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
            Error changed(std::string(kHostKeyChanged) + "|" + description);
            changed.detail = Json{
                {"kind", "hostKey"},
                {"savedFingerprint", savedFingerprint(entry)},
                {"knownHostsFile",
                 c->path}}.dump();
            return fail(std::move(changed));
        }
        if (rc == LIBSSH2_KNOWNHOST_CHECK_MATCH) matched = true;
    }
    if (matched) return {};
    if (trustHostKey && *trustHostKey == fingerprint) return saveTrusted(session, key, keyLen, keyBit);
    return fail(std::string(kHostKeyUnknown) + "|" + description);
}

Status KnownHosts::saveTrusted(LIBSSH2_SESSION* session, const char* key, std::size_t keyLen,
                               int keyBit) const {
    // The entry is formatted by libssh2 in a collection of its own and then
    // appended: the file is never rewritten, so no line we could not parse
    // (and no entry another connect has just added) can be lost.
    Collection line;
    line.hosts = libssh2_knownhost_init(session);
    if (!line.hosts) return fail(sessionErrorText(session));
    libssh2_knownhost* entry = nullptr;
    std::string comment = kTrustComment;
    if (libssh2_knownhost_addc(
            line.hosts, name_.c_str(), nullptr, key, keyLen, comment.data(), comment.size(),
            LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBit, &entry) != 0)
        return fail(sessionErrorText(session));
    std::string text(16384, '\0');
    std::size_t textLen = 0;
    if (libssh2_knownhost_writeline(line.hosts, entry, text.data(), text.size(), &textLen,
                                    LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
        return fail("Could not save host key: " + sessionErrorText(session));
    text.resize(textLen);

    std::filesystem::path file(appFile_);
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(file.parent_path().string() + ": " + platform::systemErrorText(ec.value()));

    std::lock_guard lock(gTrustMutex);
    auto osFail = [&](int err) {
        return fail("Could not save host key: " + appFile_ + ": " + platform::systemErrorText(err));
    };
    if (auto st = platform::appendLineDurably(appFile_, text); !st) return osFail(st.error());
    return {};
}

}  // namespace vt::sftp
