#include "remote/ftp/ftp_session.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/socket_io.hpp"
#include "remote/copy_loop.hpp"
#include "remote/ftp/connection.hpp"
#include "remote/ftp/list_parser.hpp"
#include "remote/ftp/mlsd_parser.hpp"
#include "remote/ftp/reply.hpp"
#include "remote/ftp/tls.hpp"

namespace vt::ftp {
namespace {

using Codes = std::initializer_list<int>;

bool accepted(const Reply& r, Codes codes) {
    return std::find(codes.begin(), codes.end(), r.code) != codes.end();
}

std::string trimEnd(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

std::string trimBoth(std::string s) {
    s = trimEnd(std::move(s));
    auto start = s.find_first_not_of(" \t\r\n\v\f");
    return start == std::string::npos ? std::string() : s.substr(start);
}

bool isBlank(const std::string& s) { return trimBoth(s).empty(); }

std::string entryCount(const Listing& l) {
    return std::to_string(l.entries.size()) + (l.entries.size() == 1 ? " entry" : " entries");
}

// One logged-in control connection with what belongs to it: the TLS context
// (shared with its data connections) and the greeting.
struct Control {
    // Declared before the connection so that the connection (and its TLS
    // state) goes first when a Control is destroyed.
    std::unique_ptr<TlsContext> tls;
    Connection conn;
    Address peer;
    std::string greeting;
    std::string host;
    FtpTimeouts timeouts;
    Features features;
    SessionLog log;
    // Shared with the data connections: one idle limit per exchange, and one
    // switch that stops them all.
    std::shared_ptr<IdleClock> clock;
    std::shared_ptr<platform::SocketAbort> abort;
    // The code of the last reply read, to tell a transfer the server gave up
    // on for want of a link (421, 425, 426) from one it refused.
    int lastCode = 0;

    // A passive address asked for ahead of the next transfer, together with
    // the last upload's rename. Only the very next command may use it, and
    // only when the rename went through and the address is fresh; the server
    // keeps a listening socket for it until then.
    struct Prefetched {
        Address at;
        std::chrono::steady_clock::time_point when;
        bool usable = false;
    };
    std::optional<Prefetched> prefetched;

    // Sends one command line. A command that would carry a line break is
    // refused before anything reaches the server.
    Status send(const std::string& command) {
        if (hasLineBreak(command)) return fail(connectionError(kLineBreakInCommand));
        if (prefetched) dropPrefetched();
        return sendLine(command);
    }

    // An unused passive socket is closed with ABOR before anything else goes:
    // left open, pyftpdlib gives up on it after 30 s with a 421 nobody asked
    // for, which would be read as the answer to a later command. ABOR outside
    // a transfer gets a single reply (225 or 226) and changes nothing else.
    void dropPrefetched() {
        const bool old = std::chrono::steady_clock::now() - prefetched->when >= timeouts.passiveAhead;
        prefetched.reset();
        if (!conn.isOpen() || !sendLine("ABOR")) return;
        auto r = reply();
        // An old one may have timed out already: that 421 comes before ABOR's reply.
        if (r && r->code == 421 && old && conn.isOpen()) (void)reply();
    }

    Status sendLine(const std::string& command) {
        clock->progressed();
        say(LogKind::Command, loggedCommand(command));
        auto sent = conn.writeAll(command + "\r\n");
        if (!sent) conn.close();  // the stream is in an unknown state now
        return sent;
    }

    Result<Reply> reply() {
        auto r = readReply([this] { return conn.readLine(kMaxReplyLine); });
        if (!r) conn.close();  // a half-read reply would desynchronise every later one
        if (r) {
            clock->progressed();
            lastCode = r->code;
            if (log) logReply(*r);
        }
        return r;
    }

    void say(LogKind kind, const std::string& text) const {
        if (log) log(kind, text);
    }

    // One log line per line of the reply, as the server wrote it.
    void logReply(const Reply& r) const {
        std::string_view rest = r.raw;
        while (!rest.empty()) {
            auto end = rest.find('\n');
            std::string line = trimEnd(std::string(rest.substr(0, end)));
            if (!line.empty()) log(LogKind::Reply, line);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }

    Result<Reply> expect(Codes codes) {
        auto r = reply();
        if (!r) return r;
        if (!accepted(*r, codes)) return fail(invalidResponse(*r));
        return r;
    }

    Result<Reply> command(const std::string& line, Codes codes) {
        if (auto s = send(line); !s) return fail(std::move(s.error()));
        return expect(codes);
    }
};

// Step 4 of the login: AUTH TLS (RFC 4217 section 4), then PBSZ 0 and PROT P
// so that every data connection is protected too.
Status upgradeToTls(Control& c, const ConnParams& p, const SshPaths& env) {
    auto tls = TlsContext::create(p.acceptInvalidCerts,
                                  CertTrust{p.host, p.port, env.appTrustedCerts, p.trustCertificate});
    if (!tls) return fail(std::move(tls.error()));
    c.tls = std::move(*tls);
    // A reply lost with the connection is a link failure, not a refusal.
    auto refusedOrLost = [&](Error e) {
        if (!c.conn.isOpen()) e.code = ErrorCode::LinkLost;
        return fail(std::move(e));
    };
    if (auto r = c.command("AUTH TLS", {234}); !r) return refusedOrLost(std::move(r.error()));
    if (auto s = c.conn.startTls(*c.tls, c.host); !s) {
        c.conn.close();
        return s;
    }
    c.say(LogKind::Status, "TLS connection established; the certificate was " + c.tls->acceptedBy());
    if (auto r = c.command("PBSZ 0", {200}); !r) return refusedOrLost(std::move(r.error()));
    if (auto r = c.command("PROT P", {200}); !r) return refusedOrLost(std::move(r.error()));
    return {};
}

Status logIn(Control& c, const ConnParams& p) {
    // A blank user means an anonymous login (RFC 1635); the customary
    // password is an e-mail-like text.
    std::string user = isBlank(p.user) ? "anonymous" : p.user;
    std::string password = isBlank(p.user) && p.password.empty() ? "ftpclient@" : p.password;
    auto r = c.command("USER " + user, {230, 331});
    if (!r) return fail(std::move(r.error()));
    if (r->code == 230) return {};  // no password needed
    if (auto pr = c.command("PASS " + password, {230}); !pr) return fail(std::move(pr.error()));
    return {};
}

Result<Control> connectControl(const ConnParams& p, const SshPaths& env, const FtpTimeouts& timeouts,
                               std::shared_ptr<IdleClock> clock,
                               std::shared_ptr<platform::SocketAbort> abort) {
    report(env, LogKind::Status, "Connecting to " + p.host + ":" + std::to_string(p.port) + "…");
    // Failing to reach the server, or to hear its greeting, is a link
    // failure; what it then answers (TLS, the login) is not.
    auto addresses = platform::resolveTcp(p.host, p.port);
    if (!addresses) return fail(Error{ErrorCode::LinkLost, std::move(addresses.error().message)});
    auto conn = Connection::open(*addresses, timeouts.connect, timeouts.idle);
    if (!conn) return fail(Error{ErrorCode::LinkLost, std::move(conn.error().message)});
    // Data connections go to the address that answered, whichever it was.
    auto peer = conn->peerAddress();
    if (!peer) return fail(std::move(peer.error()));
    Control c;
    c.clock = std::move(clock);
    c.abort = std::move(abort);
    conn->attach(c.clock, c.abort);
    c.clock->progressed();
    c.conn = std::move(*conn);
    c.peer = *peer;
    c.host = p.host;
    c.timeouts = timeouts;
    c.log = env.log;
    c.say(LogKind::Status, "Connected to " + peer->ip() + ", waiting for the welcome message");
    auto greeting = c.expect({220});
    if (!greeting) return fail(Error{ErrorCode::LinkLost, std::move(greeting.error().message)});
    c.greeting = trimEnd(greeting->text());
    if (p.protocol == Protocol::Ftps) {
        if (auto s = upgradeToTls(c, p, env); !s) {
            Error e = std::move(s.error());
            e.message = "TLS negotiation failed: " + e.message;
            return fail(std::move(e));
        }
    }
    if (auto s = logIn(c, p); !s) {
        // A refusal keeps the connection; a link that drops mid-login does not.
        return fail(Error{c.conn.isOpen() ? ErrorCode::General : ErrorCode::LinkLost,
                          "Login failed: " + s.error().message});
    }
    c.say(LogKind::Status, "Logged in");
    // Binary for everything: ASCII mode would rewrite line ends in files.
    if (auto r = c.command("TYPE I", {200}); !r) return fail(std::move(r.error()));
    // A server without FEAT, or one that refuses it, offers nothing extra;
    // only a connection lost on the way fails the login.
    if (auto r = c.command("FEAT", {211}))
        c.features = parseFeatures(*r);
    else if (!c.conn.isOpen())
        return fail(std::move(r.error()));
    // Names are UTF-8 on our side; servers that know of it then send theirs
    // the same way (RFC 2640). A refusal changes nothing.
    if (c.features.utf8) {
        if (auto r = c.command("OPTS UTF8 ON", {200, 202}); !r && !c.conn.isOpen())
            return fail(std::move(r.error()));
    }
    return c;
}

// A listening socket for one active-mode data connection (RFC 959 PORT,
// RFC 2428 EPRT).
class ActiveListener {
public:
    // The session's abort switch ends the wait for the server as it ends
    // every other wait of the session.
    explicit ActiveListener(std::shared_ptr<platform::SocketAbort> abort) : abort_(std::move(abort)) {}
    ~ActiveListener() {
        if (watched_) abort_->forget(listener_.fd());
    }
    ActiveListener(const ActiveListener&) = delete;
    ActiveListener& operator=(const ActiveListener&) = delete;

    Status listenOn(const Address& local) {
        if (auto listening = listener_.listenOn(local); !listening)
            return fail(connectionError(listening.error()));
        watched_ = abort_ != nullptr;
        if (watched_ && !abort_->watch(listener_.fd())) return fail(connectionError(kClosed));
        return {};
    }
    const Address& address() const { return listener_.address(); }

    // Only the control connection's peer may connect: anyone else could
    // otherwise feed a listing or a download, or steal an upload. Others are
    // closed and we keep waiting until the time limit.
    Result<Connection> accept(const Address& peer, const FtpTimeouts& t) {
        auto deadline = std::chrono::steady_clock::now() + t.activeAccept;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return fail(connectionError(ETIMEDOUT));
            auto ready =
                platform::waitSocket(listener_.fd(), platform::kReadable, static_cast<int>(left.count()));
            if (watched_ && abort_->aborted()) return fail(connectionError(kClosed));
            if (!ready) return fail(connectionError(ready.error()));
            if (!*ready) continue;
            auto accepted = listener_.acceptOne();
            if (!accepted) {
                if (accepted.error() == EAGAIN || accepted.error() == EINTR ||
                    accepted.error() == ECONNABORTED)
                    continue;
                return fail(connectionError(accepted.error()));
            }
            auto [fd, from] = *accepted;
            if (!from.sameHost(peer)) {
                platform::closeSocket(fd);
                continue;
            }
            return Connection(fd, t.idle);
        }
    }

private:
    static constexpr const char* kClosed = "connection closed";

    platform::TcpListener listener_;
    std::shared_ptr<platform::SocketAbort> abort_;
    bool watched_ = false;
};

std::string portArgument(const Address& a) {
    std::string ip = a.ip();
    std::replace(ip.begin(), ip.end(), '.', ',');
    return ip + "," + std::to_string(a.port() / 256) + "," + std::to_string(a.port() % 256);
}

class FtpSession final : public RemoteSession {
public:
    FtpSession(ConnParams params, SshPaths env, FtpTimeouts timeouts, Control control)
        : params_(std::move(params)), env_(std::move(env)), timeouts_(timeouts), c_(std::move(control)) {}

    ~FtpSession() override = default;

    Result<std::string> currentDir() override {
        auto r = c_.command("PWD", {257});
        if (!r) return fail(std::move(r.error()));
        return parsePwdReply(*r);
    }

    Result<Listing> list(const std::string& dir) override {
        if (auto r = c_.command("CWD " + dir, {200, 250}); !r) return fail(std::move(r.error()));
        auto path = currentDir();
        if (!path) return fail(std::move(path.error()));
        // MLSD gives exact sizes, UTC times and whole names; LIST is what
        // every server has.
        const ListFormat format = c_.features.mlst ? ListFormat::Mlsd : ListFormat::List;
        auto data = openData(format == ListFormat::Mlsd ? "MLSD" : "LIST", {150, 125});
        if (!data) return fail(std::move(data.error()));
        // Each piece is parsed as it comes, while the server writes the
        // next: a large folder's lines are mostly parsed by the time the
        // last one arrives, and only their names are kept.
        ListingStream listing(nowMillis(), format);
        std::vector<char> buf(64 * 1024);
        while (true) {
            auto got = data->readSome(std::as_writable_bytes(std::span<char>(buf)));
            if (!got) return failTransfer(*data, std::move(got.error()));
            if (*got == 0) break;
            listing.feed(std::string_view(buf.data(), *got));
        }
        if (auto end = finishData(*data); !end) return fail(std::move(end.error()));
        auto listed = listing.finish(*path);
        c_.say(LogKind::Status, "Listed " + listed.path + ": " + entryCount(listed));
        return listed;
    }

    Status makeDir(const std::string& path) override { return simple("MKD " + path, {257, 200}); }
    Status removeFile(const std::string& path) override { return simple("DELE " + path, {250, 200}); }

    Status removeDir(const std::string& path) override {
        // Some servers refuse to remove the working directory or one that
        // contains it, so step out to the parent first.
        if (auto parent = remoteParent(path)) (void)c_.command("CWD " + *parent, {200, 250});
        return simple("RMD " + path, {250, 200});
    }

    Status rename(const std::string& from, const std::string& to) override {
        // Check both names before RNFR, so a refused RNTO never leaves the
        // server waiting for the second half of the pair.
        if (hasLineBreak(from) || hasLineBreak(to)) return fail(connectionError(kLineBreakInCommand));
        // RNTO goes out with RNFR, without waiting for its 350: RNTO must
        // follow RNFR at once anyway (RFC 959 section 4.1.3), and when RNFR
        // is refused the server answers the RNTO with 503 (bad sequence),
        // renaming nothing. Both replies are read, so the connection stays
        // in step.
        //
        // After an upload, the passive address for the next transfer is
        // asked for in the same go, so it is at hand when the rename's
        // replies arrive: the next file's data connection starts a round
        // trip sooner. PASV means the same whatever the rename's fate.
        const bool ahead = uploadedSinceRename_ && params_.passive;
        uploadedSinceRename_ = false;
        if (auto sent = c_.send("RNFR " + from); !sent) return fail(std::move(sent.error()));
        if (auto sent = c_.send("RNTO " + to); !sent) return fail(std::move(sent.error()));
        if (ahead) {
            if (auto sent = c_.sendLine(passiveCommand()); !sent) return fail(std::move(sent.error()));
        }
        auto taken = c_.expect({350});
        if (!taken && !c_.conn.isOpen()) return fail(std::move(taken.error()));
        auto moved = c_.expect({250, 200});
        if (ahead && c_.conn.isOpen()) {
            // Read whatever it says, to stay in step. An address after a
            // failed rename is not used; its socket is closed before the
            // next command. A refused PASV leaves nothing open, and the next
            // transfer asks again and reports the refusal.
            auto r = c_.reply();
            if (r && accepted(*r, {passiveCode()})) {
                auto at = passiveTarget(*r);
                c_.prefetched = Control::Prefetched{at.value_or(c_.peer), std::chrono::steady_clock::now(),
                                                    taken && moved && at};
            }
        }
        if (!taken) return fail(std::move(taken.error()));
        if (!moved) return fail(std::move(moved.error()));
        return {};
    }

    std::optional<std::uint64_t> fileSize(const std::string& path) override {
        auto r = c_.command("SIZE " + path, {213});  // RFC 3659 section 4
        if (r) return parseSizeReply(r->text());
        // A server that has no SIZE may still give the size fact of MLST.
        if (!c_.features.mlst || !c_.conn.isOpen()) return std::nullopt;
        auto m = c_.command("MLST " + path, {250});
        if (!m) return std::nullopt;
        return parseMlstSize(m->raw);
    }

    std::optional<std::int64_t> fileModified(const std::string& path) override {
        if (auto r = c_.command("MDTM " + path, {213})) return parseMdtmReply(r->text());
        if (!c_.features.mlst || !c_.conn.isOpen()) return std::nullopt;
        auto m = c_.command("MLST " + path, {250});
        if (!m) return std::nullopt;
        return parseMlstModified(m->raw);
    }

    // FTP has no stat: a link that can be entered leads to a folder, and PWD
    // names it. One that cannot is a file if SIZE knows it (or SIZE is not
    // offered at all); otherwise its target is missing.
    Result<std::optional<std::string>> linkedFolder(const std::string& path) override {
        auto entered = c_.command("CWD " + path, {200, 250});
        if (entered) {
            auto where = currentDir();
            if (!where) return fail(std::move(where.error()));
            return std::optional<std::string>(std::move(*where));
        }
        if (auto sent = c_.send("SIZE " + path); !sent) return fail(std::move(sent.error()));
        auto size = c_.reply();
        if (!size) return fail(std::move(size.error()));
        if (accepted(*size, {213, 500, 502, 504})) return std::optional<std::string>();
        return fail(std::move(entered.error()));
    }

    Status download(const std::string& remote, ByteSink& sink, const Progress& progress) override {
        return downloadFrom(remote, 0, sink, progress);
    }

    Status downloadFrom(const std::string& remote, std::uint64_t offset, ByteSink& sink,
                        const Progress& progress) override {
        c_.lastCode = 0;
        return linkAware(retrieve(remote, offset, sink, progress));
    }

    Status upload(ByteSource& source, const std::string& remote, const Progress& progress) override {
        return uploadAt(source, remote, 0, progress);
    }

    // REST before STOR where the server takes it (RFC 3659 section 5), else
    // APPE, which continues at the end: the caller found that end at offset.
    Status uploadAt(ByteSource& source, const std::string& remote, std::uint64_t offset,
                    const Progress& progress) override {
        c_.lastCode = 0;
        auto stored = store("STOR " + remote, offset, source, remote, progress);
        if (!stored && stored.error().is(ErrorCode::NoResume))
            stored = store("APPE " + remote, 0, source, remote, progress);
        uploadedSinceRename_ = stored.has_value();
        return linkAware(std::move(stored));
    }

    Status retrieve(const std::string& remote, std::uint64_t offset, ByteSink& sink,
                    const Progress& progress) {
        Reply opened;
        auto data = openData("RETR " + remote, {150, 125}, &opened, offset);
        if (!data) return fail(std::move(data.error()));
        std::uint64_t received = 0;
        auto end = copyChunks([&](std::span<std::byte> buf) { return data->readSome(buf); },
                              [&](std::span<const std::byte> chunk) { return sink.write(chunk); },
                              counting(progress, received));
        if (!end) return failTransfer(*data, std::move(end.error()));
        if (*end == CopyEnd::Cancelled) return cancelTransfer(*data, std::nullopt);
        if (auto finished = finishData(*data); !finished) return finished;
        // After REST, servers announce either the whole size or what is left;
        // the offset plus what came reaches both.
        return checkWhole(offset + received, parseTransferSize(opened.text()));
    }

    // The start of an upload sent before the server's reply to STOR: one
    // chunk, and the end of the stream too when the file is no longer.
    struct EarlyHead {
        std::vector<std::byte> bytes = std::vector<std::byte>(kChunkSize);
        std::size_t size = 0;
        bool whole = false;           // the source ended within it; the FIN went after it
        std::optional<Error> failed;  // reading the source or writing the data
    };

    // `restAt` 0: no REST.
    Status store(const std::string& command, std::uint64_t restAt, ByteSource& source,
                 const std::string& remote, const Progress& progress) {
        // On a plain passive connection the first chunk goes out as soon as
        // the data connection stands, without waiting for the 150: the
        // server reads it once it takes the connection, so a small file is
        // whole a round trip sooner. A server that refuses the STOR drops
        // the connection and what was sent with it (vsftpd never takes it).
        // (TLS cannot start before the server does.)
        std::optional<EarlyHead> head;
        BeforeReply early;
        if (params_.passive && !c_.tls) {
            early = [&](Connection& d) {
                head.emplace();
                while (head->size < head->bytes.size()) {
                    auto n = source.read(std::span(head->bytes).subspan(head->size));
                    if (!n) {
                        head->failed = std::move(n.error());
                        return;
                    }
                    if (*n == 0) {
                        head->whole = true;
                        break;
                    }
                    head->size += *n;
                }
                if (auto w = d.writeAll(std::span(head->bytes).first(head->size)); !w)
                    head->failed = std::move(w.error());
                else if (head->whole)
                    d.endSending();
            };
        }
        auto data = openData(command, {125, 150}, nullptr, restAt, early);
        if (!data) return fail(std::move(data.error()));
        if (head) {
            if (head->failed) return failTransfer(*data, std::move(*head->failed));
            if (head->size > 0 && progress && !progress(head->size)) return cancelTransfer(*data, remote);
            if (head->whole) {
                if (auto sent = data->finishSending(); !sent)
                    return failTransfer(*data, std::move(sent.error()));
                return finishData(*data);
            }
        }
        auto end =
            copyChunks([&](std::span<std::byte> buf) { return source.read(buf); },
                       [&](std::span<const std::byte> chunk) { return data->writeAll(chunk); }, progress);
        if (!end) return failTransfer(*data, std::move(end.error()));
        if (*end == CopyEnd::Cancelled) return cancelTransfer(*data, remote);
        // The server takes close_notify and the FIN as the end of the file.
        if (auto sent = data->finishSending(); !sent) return failTransfer(*data, std::move(sent.error()));
        return finishData(*data);
    }

    bool isAlive() override {
        if (!c_.conn.isOpen()) return false;
        return c_.command("NOOP", {200}).has_value();
    }

    void close() override {
        c_.prefetched.reset();  // QUIT closes it anyway
        if (c_.conn.isOpen()) (void)c_.command("QUIT", {221});
        c_.conn.close();
    }

    void abort() override { c_.abort->abort(); }
    bool timedOut() const override { return c_.clock->ranOut(); }

    std::optional<std::string> welcome() override {
        auto w = trimBoth(c_.greeting);
        if (w.empty()) return std::nullopt;
        return w;
    }

private:
    Status simple(const std::string& line, Codes codes) {
        auto r = c_.command(line, codes);
        if (!r) return fail(std::move(r.error()));
        return {};
    }

    // A failed transfer whose control connection is gone, that ran out of
    // time, or that the server ended for want of a link, is a link failure.
    Status linkAware(Status s) {
        if (s || s.error().is(ErrorCode::Cancelled) || s.error().is(ErrorCode::NoResume)) return s;
        if (!c_.conn.isOpen() || c_.clock->ranOut() || c_.lastCode == 421 || c_.lastCode == 425 ||
            c_.lastCode == 426)
            s.error().code = ErrorCode::LinkLost;
        return s;
    }

    // What a transfer sends on its passive data connection before the reply
    // to its command is read.
    using BeforeReply = std::function<void(Connection&)>;

    // Opens the data connection for one transfer command and sends the
    // command; returns once the server accepted it with a 1xx reply.
    // `accepted`, when given, receives that reply. A `restAt` above 0 sends
    // REST first; a refusal of it fails with ErrorCode::NoResume.
    Result<Connection> openData(const std::string& command, Codes codes, Reply* accepted = nullptr,
                                std::uint64_t restAt = 0, const BeforeReply& beforeReply = {}) {
        if (hasLineBreak(command)) return fail(connectionError(kLineBreakInCommand));
        Result<Address> passiveAt = params_.passive ? passiveAddress() : fail("");
        ActiveListener listener(c_.abort);
        if (params_.passive) {
            if (!passiveAt) return fail(std::move(passiveAt.error()));
        } else if (auto s = announceActive(listener); !s) {
            return fail(std::move(s.error()));
        }
        if (restAt > 0) {
            auto r = c_.command("REST " + std::to_string(restAt), {350});
            if (!r) {
                if (!c_.conn.isOpen() || c_.lastCode == 421) return fail(std::move(r.error()));
                return fail(Error{ErrorCode::NoResume, std::move(r.error().message)});
            }
        }
        Result<Connection> data = fail("");
        Result<Reply> r = fail("");
        if (params_.passive) {
            // The command goes first and the data connection is made while
            // it travels: the server takes the connection when the command
            // asks for it (vsftpd accepts then, pyftpdlib holds the command
            // until it comes), and its reply is read once the connection
            // stands. pyftpdlib's reply then comes a round trip sooner;
            // vsftpd answers once the connection is taken either way.
            if (auto sent = c_.send(command); !sent) return fail(std::move(sent.error()));
            data = Connection::open(*passiveAt, timeouts_.connect, timeouts_.idle);
            if (data) data->attach(c_.clock, c_.abort);
            // So is the TLS handshake's first message: the server answers it
            // as soon as it takes the connection, together with its reply to
            // the command, instead of a round trip after it. A server that
            // refuses the command never takes the connection, and the
            // message is dropped with it.
            Status offered;
            if (data && c_.tls) offered = data->offerTls(*c_.tls, c_.host);
            if (!data || !offered) {
                // The server now waits for a connection that will not come,
                // and would answer only after a time-out of its own: this
                // control connection is given up (and replaced for the next
                // try) rather than waited on.
                c_.conn.close();
                if (!data) return data;
                data->close();
                return fail(std::move(offered.error()));
            }
            if (beforeReply) beforeReply(*data);
            r = c_.expect(codes);
            if (!r) data->close();
        } else {
            r = c_.command(command, codes);
        }
        if (!r) return fail(std::move(r.error()));
        if (accepted) *accepted = *r;
        if (!params_.passive) {
            data = listener.accept(c_.peer, timeouts_);
            if (!data) {
                (void)c_.reply();  // the server's verdict on the failed transfer
                return data;
            }
        }
        data->attach(c_.clock, c_.abort);
        if (c_.tls) {
            if (auto s = data->startTls(*c_.tls, c_.host); !s) {
                data->close();
                (void)c_.reply();
                return fail(std::move(s.error()));
            }
        }
        return data;
    }

    // Passive mode. The data connection goes to the control connection's
    // peer with the port from the reply: the address a server names could
    // point anywhere (FTP bounce, RFC 2577), and it is often a private
    // address behind NAT anyway. IPv6 control connections use EPSV
    // (RFC 2428), since PASV can only name an IPv4 address.
    Result<Address> passiveAddress() {
        if (auto& ready = c_.prefetched;
            ready && ready->usable &&
            std::chrono::steady_clock::now() - ready->when < timeouts_.passiveAhead) {
            Address at = ready->at;
            ready.reset();
            return at;
        }
        auto r = c_.command(passiveCommand(), {passiveCode()});
        if (!r) return fail(std::move(r.error()));
        return passiveTarget(*r);
    }

    std::string passiveCommand() const { return c_.peer.isIpv6() ? "EPSV" : "PASV"; }
    int passiveCode() const { return c_.peer.isIpv6() ? 229 : 227; }

    Result<Address> passiveTarget(const Reply& r) const {
        auto port = c_.peer.isIpv6() ? parseEpsvReply(r.text()) : parsePasvReply(r.text());
        if (!port) return fail(std::move(port.error()));
        Address target = c_.peer;
        target.setPort(*port);
        return target;
    }

    // Active mode: listen on the control connection's local address and
    // announce it with PORT, or EPRT on IPv6.
    Status announceActive(ActiveListener& listener) {
        auto local = c_.conn.localAddress();
        if (!local) return fail(std::move(local.error()));
        if (auto s = listener.listenOn(*local); !s) return s;
        const Address& a = listener.address();
        std::string line = a.isIpv6() ? "EPRT |2|" + a.ip() + "|" + std::to_string(a.port()) + "|"
                                      : "PORT " + portArgument(a);
        return simple(line, {200});
    }

    // End of a good transfer: close the data connection, then the server's
    // 226 (or 250) says whether it agrees the transfer is complete.
    Status finishData(Connection& data) {
        data.sendCloseNotify();
        data.close();
        auto r = c_.expect({226, 250});
        if (!r) return fail(std::move(r.error()));
        return {};
    }

    // A failed transfer still closes its data connection and reads the final
    // reply, whatever it says, so the next command meets a quiet connection.
    template <class T = void>
    std::unexpected<Error> failTransfer(Connection& data, Error text) {
        data.close();
        if (c_.conn.isOpen()) (void)c_.reply();
        return fail(std::move(text));
    }

    // Cancelled by the progress callback: abort, replace the control
    // connection by a fresh login (its state after ABOR differs between
    // servers), and remove what an upload left behind.
    Status cancelTransfer(Connection& data, const std::optional<std::string>& partialUpload) {
        if (c_.send("ABOR").has_value()) {
            data.close();
            // RFC 959: 426 for the aborted transfer, then 226 for the ABOR;
            // or a single 226 when the transfer had already finished.
            if (auto r = c_.expect({226, 426}); r && r->code == 426) (void)c_.expect({226});
        }
        data.close();
        if (c_.conn.isOpen()) (void)c_.command("QUIT", {221});
        if (auto fresh = connectControl(params_, env_, timeouts_, c_.clock, c_.abort)) c_ = std::move(*fresh);
        if (partialUpload) (void)c_.command("DELE " + *partialUpload, {250, 200});
        return fail(kCancelled);
    }

    ConnParams params_;
    SshPaths env_;
    FtpTimeouts timeouts_;
    Control c_;
    // An upload went through on this connection and no rename followed yet.
    bool uploadedSinceRename_ = false;
};

}  // namespace

Result<std::unique_ptr<RemoteSession>> openFtpSessionWith(const ConnParams& params,
                                                          const FtpTimeouts& timeouts,
                                                          const SshPaths& paths) {
    auto control = connectControl(params, paths, timeouts, std::make_shared<IdleClock>(timeouts.idle),
                                  platform::AbortScope::current());
    if (!control) return fail(std::move(control.error()));
    return std::unique_ptr<RemoteSession>(new FtpSession(params, paths, timeouts, std::move(*control)));
}

std::string loggedCommand(const std::string& command) {
    auto verb = command.substr(0, command.find(' '));
    std::transform(verb.begin(), verb.end(), verb.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    if (verb == "PASS" || verb == "ACCT") return verb + " ********";
    return command;
}

}  // namespace vt::ftp

namespace vt {

Result<std::unique_ptr<RemoteSession>> openFtpSession(const ConnParams& params, const SshPaths& paths) {
    return ftp::openFtpSessionWith(params, ftp::FtpTimeouts{}, paths);
}

}  // namespace vt
