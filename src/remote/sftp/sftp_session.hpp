#pragma once
// RemoteSession over SSH: one libssh2 session carrying one SFTP channel.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "remote/remote_session.hpp"
#include "remote/sftp/tcp_connect.hpp"

namespace vt::sftp {

// Bytes asked of libssh2 per read: its SFTP reader keeps four times this much
// requested ahead on the wire (4 MiB), which is what keeps a long round trip
// busy. Measured at a 50 ms round trip: 512 KiB is a sixth slower, and above
// 1 MiB libssh2 1.10 gets markedly slower, not faster.
inline constexpr std::size_t kReadBatch = 1024 * 1024;
// Bytes of upload data in flight, unacknowledged, at most. The server's
// channel window (2 MiB for OpenSSH) caps what is on the wire anyway; more
// than that measured no faster at a 50 ms round trip and only costs memory,
// since libssh2 keeps its own copy of every request not yet acknowledged.
inline constexpr std::size_t kWriteWindow = 2 * 1024 * 1024;
// The window on a link whose round trip is under kShortRoundTrip. There the
// window is not what limits the rate, and a full 2 MiB kept the server's
// side busier than it needed: measured on loopback, 1 MiB uploads in about
// three quarters of the time.
inline constexpr std::size_t kShortLinkWriteWindow = 1024 * 1024;
inline constexpr auto kShortRoundTrip = std::chrono::milliseconds(5);

class SftpSession final : public RemoteSession {
public:
    // Takes over a logged-in session and its SFTP channel.
    SftpSession(Socket socket, LIBSSH2_SESSION* ssh, LIBSSH2_SFTP* sftp, std::optional<std::string> welcome);
    ~SftpSession() override;

    Result<std::string> currentDir() override;
    Result<Listing> list(const std::string& dir) override;
    Status makeDir(const std::string& path) override;
    Status removeFile(const std::string& path) override;
    Status removeDir(const std::string& path) override;
    Status rename(const std::string& from, const std::string& to) override;
    std::optional<std::uint64_t> fileSize(const std::string& path) override;
    Status download(const std::string& remote, ByteSink& sink, const Progress& progress) override;
    Status upload(ByteSource& source, const std::string& remote, const Progress& progress) override;
    bool isAlive() override;
    void close() override;
    std::optional<std::string> welcome() override;

private:
    // Callers hold mu_.
    Result<std::string> realPath(const std::string& path);
    // One request on one path: locked, NUL-checked, failure as SSH error text.
    template <class Call>
    Status pathRequest(const std::string& path, Call call);
    std::string error(int rc) const;
    std::string lastError() const;
    void release();

    // Every libssh2 call on the session or its channel runs under this lock.
    std::mutex mu_;
    Socket socket_;
    LIBSSH2_SESSION* ssh_ = nullptr;
    LIBSSH2_SFTP* sftp_ = nullptr;
    std::optional<std::string> welcome_;
};

}  // namespace vt::sftp
