#pragma once
// RemoteSession over SSH: one libssh2 session carrying an SFTP channel, and
// a second one for large uploads.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

// 1.10 and older sign with RSA keys only through SHA-1, which current OpenSSH
// servers refuse, and keep the login banner to themselves.
static_assert(LIBSSH2_VERSION_NUM >= 0x010b00, "libssh2 1.11 or later is needed");

#include "platform/socket_abort.hpp"
#include "platform/tcp_connect.hpp"
#include "remote/remote_session.hpp"

namespace vt::sftp {

// Bytes asked of libssh2 per read: its SFTP reader keeps four times this much
// requested ahead on the wire (4 MiB), which is what keeps a long round trip
// busy. Measured at a 50 ms round trip: 512 KiB is a sixth slower, and above
// 1 MiB libssh2 1.10 gets markedly slower, not faster.
inline constexpr std::size_t kReadBatch = 1024 * 1024;
// Upload data in write requests the server has not answered yet, at most,
// per channel. A channel carries no more than the server's window (2 MiB
// for OpenSSH) per round trip whatever is asked; requests beyond it wait on
// our side of the window and cost nothing but bookkeeping, since each byte
// is handed to the channel once and never kept after.
inline constexpr std::size_t kWriteWindow = 2 * 1024 * 1024;
// The window on a link whose round trip is under kShortRoundTrip, where the
// window is not what limits the rate: measured on loopback, 1 MiB per
// channel uploads faster than 2 MiB.
inline constexpr std::size_t kShortLinkWriteWindow = 1024 * 1024;
inline constexpr auto kShortRoundTrip = std::chrono::milliseconds(5);
// An upload that has read this much and is not at its end yet also writes
// through a second SFTP channel on the same connection: with one channel the
// server's window caps the rate at one window per round trip. On loopback
// two channels measured faster too (the server writes from two processes).
inline constexpr std::size_t kSecondChannelAfter = 2 * 1024 * 1024;

// The second SFTP channel: opened by the first upload that wants it, then
// kept for the session's life. `refused` once the server would not give one
// (sshd's MaxSessions, for one), so it is not asked again.
struct SecondChannel {
    LIBSSH2_SFTP* sftp = nullptr;
    bool refused = false;
};

class SftpSession final : public RemoteSession {
public:
    // Takes over a logged-in session and its SFTP channel.
    SftpSession(platform::TcpSocket socket, LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp,
                std::optional<std::string> welcome);
    ~SftpSession() override;

    Result<std::string> currentDir() override;
    Result<Listing> list(const std::string& dir) override;
    Status makeDir(const std::string& path) override;
    Status removeFile(const std::string& path) override;
    Status removeDir(const std::string& path) override;
    Status rename(const std::string& from, const std::string& to) override;
    std::optional<std::uint64_t> fileSize(const std::string& path) override;
    std::optional<std::int64_t> fileModified(const std::string& path) override;
    // Each of an upload's two channels may have a window of writes sent but
    // unanswered, and two chunks formed but not yet sent.
    std::uint64_t unsettledUploadTail() const override { return 2 * (kWriteWindow + 2 * kChunkSize); }
    std::optional<unsigned> filePermissions(const std::string& path) override;
    Status setFilePermissions(const std::string& path, unsigned mode) override;
    Result<std::optional<std::string>> linkedFolder(const std::string& path) override;
    Status download(const std::string& remote, ByteSink& sink, const Progress& progress) override;
    Status upload(ByteSource& source, const std::string& remote, const Progress& progress) override;
    bool copiesBatches() const override { return true; }
    Status downloadBatch(std::span<BatchFile> files, const BatchCancelled& cancelled) override;
    Status uploadBatch(std::span<BatchFile> files, const BatchCancelled& cancelled) override;
    Status downloadFrom(const std::string& remote, std::uint64_t offset, ByteSink& sink,
                        const Progress& progress) override;
    Status uploadAt(ByteSource& source, const std::string& remote, std::uint64_t offset,
                    const Progress& progress) override;
    bool isAlive() override;
    void close() override;
    std::optional<std::string> welcome() override;
    // No lock: the descriptor stays valid until destruction, and a shut
    // socket makes the running libssh2 call fail at once.
    void abort() override { socket_.shutdown(); }
    // Lets the switch the session was opened under shut its socket later on.
    void watchWith(std::shared_ptr<platform::SocketAbort> abort);
    // Where its steps are reported (none by default).
    void setLog(SessionLog log) { log_ = std::move(log); }

    // How many channels the last upload's data went through: 1, or 2 when
    // it used the second channel.
    std::size_t lastUploadChannels();

private:
    // stat() of a path, when it succeeds and gives the attribute `flag` names.
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes(const std::string& path, unsigned long flag);
    // Callers hold mu_.
    Result<std::string> realPath(const std::string& path);
    // One request on one path: locked, NUL-checked, failure as SSH error text.
    template <class Call>
    Status pathRequest(const std::string& path, Call call);
    // A batch's outcome; a failed one leaves the connection shut.
    Status ended(Status outcome);
    std::string error(int rc) const;
    std::string lastError() const;
    void release();

    // Every libssh2 call on the session or its channel runs under this lock.
    std::mutex mu_;
    platform::TcpSocket socket_;
    LIBSSH2_SESSION* ssh_ = nullptr;
    LIBSSH2_SFTP* sftp_ = nullptr;
    SecondChannel second_;
    // Ids of the requests we write ourselves: far above the ones libssh2
    // counts up from 0 on the same channel.
    std::uint32_t nextRequestId_ = 0x80000000u;
    std::size_t lastUploadChannels_ = 0;
    bool noPosixRename_ = false;  // the server answered posix-rename as unknown
    std::optional<std::string> welcome_;
    SessionLog log_;
    std::shared_ptr<platform::SocketAbort> abort_;
};

}  // namespace vt::sftp
