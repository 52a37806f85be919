#include "remote/sftp/sftp_session.hpp"

#include <vector>

#include "core/utf8.hpp"
#include "platform/folders.hpp"
#include "platform/socket_abort.hpp"
#include "platform/socket_io.hpp"
#include "remote/sftp/host_keys.hpp"
#include "remote/sftp/posix_rename.hpp"
#include "remote/sftp/sftp_file.hpp"
#include "remote/sftp/sftp_request.hpp"
#include "remote/sftp/socket_wait.hpp"
#include "remote/sftp/ssh_auth.hpp"
#include "remote/sftp/ssh_banner.hpp"
#include "remote/sftp/ssh_error.hpp"

namespace vt {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(15);
constexpr long kSshTimeoutMs = 30000;

std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

struct SessionFree {
    void operator()(LIBSSH2_SESSION* s) const { libssh2_session_free(s); }
};

// How the login was made, in words for the log.
std::string loginMethod(const ConnParams& params) {
    if (params.keyPath && !trimmed(*params.keyPath).empty()) return "public key";
    if (!params.password.empty()) return "password";
    return "the SSH agent";
}

std::optional<std::string> readBanner(LIBSSH2_SESSION* ssh) {
    char* banner = nullptr;
    if (libssh2_userauth_banner(ssh, &banner) != 0 || !banner) return std::nullopt;
    return sftp::welcomeText(banner);
}

// libssh2 words a step cut off by the link like one the server refused; a
// server that refuses keeps the connection open for the next try, so a
// connection that has ended tells them apart. (Asking the server again, e.g.
// for its login methods, would leak libssh2's first answer.)
bool linkGone(LIBSSH2_SESSION* ssh, int fd) {
    const int rc = libssh2_session_last_errno(ssh);
    return rc == LIBSSH2_ERROR_SOCKET_RECV || rc == LIBSSH2_ERROR_SOCKET_SEND ||
           rc == LIBSSH2_ERROR_SOCKET_DISCONNECT || rc == LIBSSH2_ERROR_TIMEOUT ||
           platform::peerHasClosed(fd);
}

// Opens the SFTP channel, waiting on the socket ourselves. After the login
// sshd sends a message of its own (its host keys) and, writing without
// TCP_NODELAY on a session without a terminal, holds the channel's
// confirmation back until that message is acknowledged: with the usual
// delayed ACK, some 40 ms. Acknowledging at once before every wait avoids it.
// Null when libssh2 failed (its error is on the session); an error when the
// wait did.
Result<LIBSSH2_SFTP*> startSftp(LIBSSH2_SESSION* ssh, int fd) {
    sftp::NonBlocking nonBlocking(ssh);
    sftp::SocketWait wait(ssh, fd);
    while (true) {
        if (LIBSSH2_SFTP* channel = libssh2_sftp_init(ssh)) return channel;
        if (libssh2_session_last_errno(ssh) != LIBSSH2_ERROR_EAGAIN) return nullptr;
        platform::acknowledgeAtOnce(fd);
        if (auto ok = wait(); !ok)
            return fail(Error{ErrorCode::LinkLost, "SFTP start failed: " + ok.error().message});
    }
}

}  // namespace

Result<std::unique_ptr<RemoteSession>> openSftpSession(const ConnParams& params, const SshPaths& paths) {
    using namespace sftp;
    std::string user = trimmed(params.user);
    if (user.empty()) return fail("SFTP needs a username");

    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });

    report(paths, LogKind::Status, "Connecting to " + params.host + ":" + std::to_string(params.port) + "…");
    // Failing to reach the server is a link failure; what it then answers
    // (its host key, the login) is not.
    auto addresses = platform::resolveTcp(params.host, params.port);
    if (!addresses) return fail(Error{ErrorCode::LinkLost, std::move(addresses.error().message)});
    auto socket = platform::connectTcp(*addresses, kConnectTimeout);
    if (!socket) {
        return fail(Error{ErrorCode::LinkLost, "Could not connect to " + params.host + ":" +
                                                   std::to_string(params.port) + ": " +
                                                   platform::systemErrorText(socket.error())});
    }
    // Whoever waits for this open may stop it during the handshake and login.
    struct Watch {
        std::shared_ptr<platform::SocketAbort> abort = platform::AbortScope::current();
        int fd;
        bool handedOn = false;
        ~Watch() {
            if (!handedOn) abort->forget(fd);
        }
    } watch{.fd = socket->fd()};
    watch.abort->watch(watch.fd);

    std::unique_ptr<LIBSSH2_SESSION, SessionFree> ssh(
        libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr));
    if (!ssh) return fail(sessionText(LIBSSH2_ERROR_ALLOC, "Unable to create the SSH session"));
    libssh2_session_set_blocking(ssh.get(), 1);
    libssh2_session_set_timeout(ssh.get(), kSshTimeoutMs);

    auto known = KnownHosts::load(ssh.get(), params.host, params.port, paths);
    if (!known) return fail(std::move(known.error()));
    // Ask for the key type we already hold for this host, or the server may
    // present another type that would look like an unknown host.
    if (std::string prefs = known->preferredAlgorithms(ssh.get()); !prefs.empty())
        libssh2_session_method_pref(ssh.get(), LIBSSH2_METHOD_HOSTKEY, prefs.c_str());

    if (libssh2_session_handshake(ssh.get(), socket->fd()) != 0)
        return fail(Error{ErrorCode::LinkLost, "SSH handshake failed: " + sessionErrorText(ssh.get())});
    report(paths, LogKind::Status, "SSH handshake done");
    if (auto ok = known->verify(ssh.get(), params.trustHostKey); !ok) return fail(std::move(ok.error()));
    report(paths, LogKind::Status, "Host key checked: it is the one trusted for this server");
    // The banner arrives with the answer to the first authentication request.
    libssh2_userauth_list(ssh.get(), user.data(), static_cast<unsigned>(user.size()));
    if (auto ok = authenticate(ssh.get(), user, params, paths.homeDir); !ok) {
        Error e = std::move(ok.error());
        if (linkGone(ssh.get(), socket->fd())) e.code = ErrorCode::LinkLost;
        return fail(std::move(e));
    }
    report(paths, LogKind::Status, "Authenticated as " + user + " by " + loginMethod(params));
    auto welcome = readBanner(ssh.get());

    auto started = startSftp(ssh.get(), socket->fd());
    if (!started) return fail(std::move(started.error()));
    LIBSSH2_SFTP* channel = *started;
    if (!channel) {
        if (linkGone(ssh.get(), socket->fd()))
            return fail(Error{ErrorCode::LinkLost, "SFTP start failed: " + sessionErrorText(ssh.get())});
        return fail("Server has no SFTP subsystem: " + sessionErrorText(ssh.get()));
    }
    auto session =
        std::make_unique<SftpSession>(std::move(*socket), ssh.release(), channel, std::move(welcome));
    session->watchWith(watch.abort);
    session->setLog(paths.log);
    watch.handedOn = true;
    report(paths, LogKind::Status, "SFTP started");
    return session;
}

namespace sftp {

SftpSession::SftpSession(platform::TcpSocket socket, LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp,
                         std::optional<std::string> welcome)
    : socket_(std::move(socket)), ssh_(ssh), sftp_(sftp), welcome_(std::move(welcome)) {}

void SftpSession::watchWith(std::shared_ptr<platform::SocketAbort> abort) {
    abort_ = std::move(abort);
    abort_->watch(socket_.fd());
}

SftpSession::~SftpSession() {
    if (abort_) abort_->forget(socket_.fd());
    std::lock_guard lock(mu_);
    // No goodbye: with the socket shut, freeing the channel cannot block on
    // a dead peer.
    socket_.shutdown();
    release();
}

void SftpSession::release() {
    if (second_.sftp) libssh2_sftp_shutdown(second_.sftp);
    second_ = {};
    if (sftp_) libssh2_sftp_shutdown(sftp_);
    if (ssh_) libssh2_session_free(ssh_);
    sftp_ = nullptr;
    ssh_ = nullptr;
}

std::string SftpSession::error(int rc) const { return sshErrorText(ssh_, sftp_, rc); }
std::string SftpSession::lastError() const { return lastErrorText(ssh_, sftp_); }

#define VT_REQUIRE_OPEN() \
    if (!sftp_) return fail(sessionText(LIBSSH2_ERROR_SOCKET_DISCONNECT, "session closed"))

Result<std::string> SftpSession::realPath(const std::string& path) {
    if (auto ok = checkNoNul(path); !ok) return fail(std::move(ok.error()));
    // Our own request: libssh2's realpath reports the request id as the
    // status when the server refuses.
    return sftp::realPath(ssh_, sftp_, path);
}

Result<std::string> SftpSession::currentDir() {
    std::lock_guard lock(mu_);
    VT_REQUIRE_OPEN();
    return realPath(".");
}

Result<Listing> SftpSession::list(const std::string& dir) {
    std::lock_guard lock(mu_);
    VT_REQUIRE_OPEN();
    auto canonical = realPath(dir);
    if (!canonical) return fail(dir + ": " + canonical.error().message);
    Listing listing;
    listing.path = *canonical;
    listing.parent = remoteParent(listing.path);

    auto handle = File::open(ssh_, sftp_, listing.path, 0, 0, LIBSSH2_SFTP_OPENDIR);
    if (!handle) return fail(listing.path + ": " + handle.error().message);
    // Names are at most a few hundred bytes in practice. libssh2 drops an
    // entry it could not fit and loses its place in the reply, so a
    // too-small buffer ends the listing with an error instead of retrying.
    std::vector<char> name(4096);
    while (true) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        int rc = libssh2_sftp_readdir_ex(handle->get(), name.data(), name.size(), nullptr, 0, &attrs);
        if (rc == LIBSSH2_ERROR_EAGAIN) continue;
        if (rc == 0) break;
        if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL)
            return fail(listing.path + ": " + sessionText(rc, "a name in the folder is too long"));
        if (rc < 0) return fail(listing.path + ": " + error(rc));
        std::string_view raw(name.data(), static_cast<std::size_t>(rc));
        if (raw == "." || raw == "..") continue;
        // A name is one path component. One holding a slash would make the
        // entry's path point somewhere else (a folder download would write
        // outside its target), so such a record has no usable name.
        if (raw.find('/') != std::string_view::npos || raw.find('\0') != std::string_view::npos) continue;
        FileEntry e;
        e.name = std::string(raw);
        e.path = remoteJoin(listing.path, e.name);
        if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
            auto type = attrs.permissions & LIBSSH2_SFTP_S_IFMT;
            e.kind = type == LIBSSH2_SFTP_S_IFLNK   ? EntryKind::Link
                     : type == LIBSSH2_SFTP_S_IFDIR ? EntryKind::Dir
                                                    : EntryKind::File;
        }
        if ((attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) && e.kind != EntryKind::Dir) e.size = attrs.filesize;
        if ((attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) && attrs.mtime != 0)
            e.modified = static_cast<std::int64_t>(attrs.mtime) * 1000;
        listing.entries.push_back(std::move(e));
    }
    handle->close();
    sortEntries(listing.entries);
    if (log_) {
        auto n = listing.entries.size();
        log_(LogKind::Status,
             "Listed " + listing.path + ": " + std::to_string(n) + (n == 1 ? " entry" : " entries"));
    }
    return listing;
}

template <class Call>
Status SftpSession::pathRequest(const std::string& path, Call call) {
    std::lock_guard lock(mu_);
    VT_REQUIRE_OPEN();
    if (auto ok = checkNoNul(path); !ok) return ok;
    if (int rc = call(path.data(), static_cast<unsigned>(path.size())); rc != 0) return fail(error(rc));
    return {};
}

Status SftpSession::makeDir(const std::string& path) {
    return pathRequest(path,
                       [&](const char* p, unsigned n) { return libssh2_sftp_mkdir_ex(sftp_, p, n, 0755); });
}

Status SftpSession::removeFile(const std::string& path) {
    return pathRequest(path, [&](const char* p, unsigned n) { return libssh2_sftp_unlink_ex(sftp_, p, n); });
}

Status SftpSession::removeDir(const std::string& path) {
    return pathRequest(path, [&](const char* p, unsigned n) { return libssh2_sftp_rmdir_ex(sftp_, p, n); });
}

Status SftpSession::rename(const std::string& from, const std::string& to) {
    std::lock_guard lock(mu_);
    VT_REQUIRE_OPEN();
    if (auto ok = checkNoNul(from); !ok) return ok;
    if (auto ok = checkNoNul(to); !ok) return ok;
    int rc = libssh2_sftp_rename_ex(
        sftp_, from.data(), static_cast<unsigned>(from.size()), to.data(), static_cast<unsigned>(to.size()),
        LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
    if (rc == 0) return {};
    std::string refused = error(rc);
    // Version 3 drops the overwrite flag, and OpenSSH then refuses an
    // existing target with a plain failure: ask again with rename(2)
    // semantics where the server offers them.
    unsigned long status = rc == LIBSSH2_ERROR_SFTP_PROTOCOL ? libssh2_sftp_last_error(sftp_) : 0;
    if (status != LIBSSH2_FX_FAILURE && status != LIBSSH2_FX_FILE_ALREADY_EXISTS)
        return fail(std::move(refused));
    auto again = posixRename(ssh_, sftp_, from, to);
    if (!again) return fail(std::move(again.error()));
    if (*again == LIBSSH2_FX_OK) return {};
    // Unsupported, or refused again: the first answer stands.
    return fail(std::move(refused));
}

std::optional<LIBSSH2_SFTP_ATTRIBUTES> SftpSession::attributes(const std::string& path, unsigned long flag) {
    std::lock_guard lock(mu_);
    if (!sftp_ || !checkNoNul(path)) return std::nullopt;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (libssh2_sftp_stat_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_STAT,
                             &attrs) != 0 ||
        !(attrs.flags & flag))
        return std::nullopt;
    return attrs;
}

std::optional<unsigned> SftpSession::filePermissions(const std::string& path) {
    const auto attrs = attributes(path, LIBSSH2_SFTP_ATTR_PERMISSIONS);
    if (!attrs) return std::nullopt;
    return static_cast<unsigned>(attrs->permissions & 07777);
}

Status SftpSession::setFilePermissions(const std::string& path, unsigned mode) {
    return pathRequest(path, [&](const char* p, unsigned n) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
        attrs.permissions = mode & 07777;
        return libssh2_sftp_stat_ex(sftp_, p, n, LIBSSH2_SFTP_SETSTAT, &attrs);
    });
}

std::optional<std::uint64_t> SftpSession::fileSize(const std::string& path) {
    const auto attrs = attributes(path, LIBSSH2_SFTP_ATTR_SIZE);
    if (!attrs) return std::nullopt;
    return attrs->filesize;
}

std::optional<std::int64_t> SftpSession::fileModified(const std::string& path) {
    const auto attrs = attributes(path, LIBSSH2_SFTP_ATTR_ACMODTIME);
    if (!attrs) return std::nullopt;
    return static_cast<std::int64_t>(attrs->mtime) * 1000;
}

Result<std::optional<std::string>> SftpSession::linkedFolder(const std::string& path) {
    std::lock_guard lock(mu_);
    VT_REQUIRE_OPEN();
    if (auto ok = checkNoNul(path); !ok) return fail(std::move(ok.error()));
    // stat follows the link; a dangling one fails here with the server's text.
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (int rc = libssh2_sftp_stat_ex(sftp_, path.data(), static_cast<unsigned>(path.size()),
                                      LIBSSH2_SFTP_STAT, &attrs);
        rc != 0)
        return fail(error(rc));
    if (!(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) ||
        (attrs.permissions & LIBSSH2_SFTP_S_IFMT) != LIBSSH2_SFTP_S_IFDIR)
        return std::optional<std::string>();
    auto canonical = realPath(path);
    if (!canonical) return fail(std::move(canonical.error()));
    return std::optional<std::string>(std::move(*canonical));
}

bool SftpSession::isAlive() {
    std::lock_guard lock(mu_);
    return sftp_ && realPath(".").has_value();
}

void SftpSession::close() {
    std::lock_guard lock(mu_);
    if (ssh_)
        libssh2_session_disconnect_ex(ssh_, SSH_DISCONNECT_BY_APPLICATION, "Vintrel FTP disconnecting", "");
    socket_.shutdown();
    release();
}

std::optional<std::string> SftpSession::welcome() { return welcome_; }

#undef VT_REQUIRE_OPEN

}  // namespace sftp
}  // namespace vt
