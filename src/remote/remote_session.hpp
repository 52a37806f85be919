#pragma once
// One interface over every kind of server. The registry and the transfer
// workers hold sessions only through it. A session is used by one thread at a
// time and closes its connections without a goodbye when destroyed, unless
// close() was called first.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/log_event.hpp"
#include "core/result.hpp"
#include "core/wire.hpp"

namespace vt {

// Where a session reports its part of the activity log: the commands it
// sends, the replies it reads and its steps in words. Called on the thread
// that uses the session; never given a password or pass phrase.
using SessionLog = std::function<void(LogKind, const std::string&)>;

// What the application hands a session besides its parameters: where host
// keys and trusted certificates live (the application's own known_hosts and
// trusted-certificates files, and the user's home folder for
// ~/.ssh/known_hosts and "~/" in key paths), and where its log lines go.
struct SshPaths {
    std::string appKnownHosts;
    std::optional<std::string> homeDir;
    std::string appTrustedCerts;
    SessionLog log;
};

// Reports a line when the session has somewhere to report it.
inline void report(const SshPaths& env, LogKind kind, const std::string& text) {
    if (env.log) env.log(kind, text);
}

// Called after each chunk has been fully written, with that chunk's byte
// count; returning false cancels the transfer, which then ends with "Cancelled".
using Progress = std::function<bool(std::uint64_t)>;

// A writable byte stream: accepts whole chunks or fails with a text.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Status write(std::span<const std::byte> chunk) = 0;
};

// A readable byte stream: returns 0 at the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual Result<std::size_t> read(std::span<std::byte> buf) = 0;
};

inline const Error kCancelled{ErrorCode::Cancelled, "Cancelled"};

// One small file of a batch copied over one connection.
struct BatchFile {
    std::string remote;
    std::uint64_t size = 0;  // a download's listed size, which sets how much it asks for at once
    std::string data;        // an upload's bytes, or the bytes a download received
    std::string part;        // an upload's hidden sibling, which takes the remote name when whole
    bool done = false;       // copied whole
};
// Asked between the steps of a batch: true stops it.
using BatchCancelled = std::function<bool()>;
inline constexpr std::size_t kChunkSize = 65536;

class RemoteSession {
public:
    virtual ~RemoteSession() = default;
    virtual Result<std::string> currentDir() = 0;
    virtual Result<Listing> list(const std::string& dir) = 0;
    virtual Status makeDir(const std::string& path) = 0;
    virtual Status removeFile(const std::string& path) = 0;
    virtual Status removeDir(const std::string& path) = 0;
    virtual Status rename(const std::string& from, const std::string& to) = 0;
    virtual std::optional<std::uint64_t> fileSize(const std::string& path) = 0;
    // A file's modification time in ms since 1970 UTC, where the server says.
    virtual std::optional<std::int64_t> fileModified(const std::string&) { return std::nullopt; }
    // A failure of the connection itself (reset, closed, silent past the idle
    // limit, a transfer cut short) carries ErrorCode::LinkLost: a new
    // connection may carry on where this one stopped.
    virtual Status download(const std::string& remote, ByteSink& sink, const Progress& progress) = 0;
    virtual Status upload(ByteSource& source, const std::string& remote, const Progress& progress) = 0;
    // Resuming: the remote file's bytes from `offset` on go to the sink; the
    // source's remaining bytes are written at `offset` of the remote file,
    // whose bytes before it are kept. A session or server that cannot start
    // at an offset fails with ErrorCode::NoResume before any data moved.
    virtual Status downloadFrom(const std::string& remote, std::uint64_t offset, ByteSink& sink,
                                const Progress& progress) {
        if (offset == 0) return download(remote, sink, progress);
        return fail(Error{ErrorCode::NoResume, "Resuming a transfer is not supported"});
    }
    virtual Status uploadAt(ByteSource& source, const std::string& remote, std::uint64_t offset,
                            const Progress& progress) {
        if (offset == 0) return upload(source, remote, progress);
        return fail(Error{ErrorCode::NoResume, "Resuming a transfer is not supported"});
    }
    // How far below its end an upload cut off by the link may have left
    // bytes unwritten: a protocol whose writes can land out of order may
    // hold later bytes beyond a hole.
    virtual std::uint64_t unsettledUploadTail() const { return 0; }
    virtual bool isAlive() = 0;
    virtual void close() = 0;
    virtual std::optional<std::string> welcome() = 0;
    // The name under which the server stores a file of this (local) name.
    // Names go as their bytes; a session that has to convert them, for a
    // server that takes UTF-8 only, says so here, since two local names can
    // then become one.
    virtual std::string serverName(std::string_view name) { return std::string(name); }
    // Where a link leads, for a folder download: the canonical path of its
    // target when that is a folder, none when it is anything else, or the
    // failure text when the target cannot be reached. A session that cannot
    // tell answers none, and the link is copied as a file.
    virtual Result<std::optional<std::string>> linkedFolder(const std::string&) {
        return std::optional<std::string>();
    }
    // The permission bits of a file, where the protocol can say; and setting
    // them, where it can (elsewhere a quiet no-op).
    virtual std::optional<unsigned> filePermissions(const std::string&) { return std::nullopt; }
    virtual Status setFilePermissions(const std::string&, unsigned) { return {}; }
    // Whether rename() replaces an existing target on this server: unknown
    // until an upload has found out, then kept for the session's life.
    std::optional<bool> renameReplaces() const { return renameReplaces_; }
    void noteRenameReplaces(bool replaces) { renameReplaces_ = replaces; }
    // Deletes a directory and everything below it; links are removed, never
    // followed. Stops at the first failure.
    virtual Status removeTree(const std::string& dir);
    // Callable from any other thread while an operation runs: ends every wait
    // at once, and the operation fails as on a dropped connection. The session
    // is of no further use afterwards.
    virtual void abort() {}
    // True when the last operation failed because the server went quiet for
    // the whole idle limit: asking it again at once would only wait as long.
    virtual bool timedOut() const { return false; }
    // Small files copied with their requests in flight together, where the
    // protocol allows it. A file that did not go through whole, for whatever
    // reason, is left not done for the caller to copy on its own, which then
    // reports its failure as for any file. Fails only when cancelled (no
    // file is left half written) or when the connection fails (its text, and
    // the session is of no further use). The default copies none.
    virtual bool copiesBatches() const { return false; }
    virtual Status downloadBatch(std::span<BatchFile> /*files*/, const BatchCancelled& /*cancelled*/) {
        return {};
    }
    virtual Status uploadBatch(std::span<BatchFile> /*files*/, const BatchCancelled& /*cancelled*/) {
        return {};
    }

private:
    std::optional<bool> renameReplaces_;
};

// Connects and logs in; "ftp"/"ftps" give an FTP session, "sftp" an SFTP one.
Result<std::unique_ptr<RemoteSession>> openSession(const ConnParams& params, const SshPaths& paths);

// Protocol entry points behind openSession.
Result<std::unique_ptr<RemoteSession>> openFtpSession(const ConnParams& params, const SshPaths& paths = {});
Result<std::unique_ptr<RemoteSession>> openSftpSession(const ConnParams& params, const SshPaths& paths);

// Remote path rules: "/" + name joins unless the directory already ends in
// "/"; the parent drops trailing slashes and cuts at the last one.
std::string remoteJoin(const std::string& dir, std::string_view name);
std::optional<std::string> remoteParent(const std::string& path);

}  // namespace vt
