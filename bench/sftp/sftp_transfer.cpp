// One SFTP download or upload through the session interface, as the transfer
// worker does it: file sink or source, progress after every chunk.
//
//   sftp_transfer get|put HOST PORT USER KEY REMOTE LOCAL [FINGERPRINT]
//
// FINGERPRINT ("SHA256:...") is the server key the caller vouches for, so
// that one login suffices, as for a user who trusted the host before; without
// it the key is trusted on first sight at the cost of a second login (the
// known_hosts lives in a temporary folder). Prints "bytes seconds
// peak_rss_kib".
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "remote/remote_session.hpp"

namespace {

struct FileSink : vt::ByteSink {
    int fd;
    vt::Status write(std::span<const std::byte> chunk) override {
        const std::byte* p = chunk.data();
        std::size_t left = chunk.size();
        while (left) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0) return vt::fail("write failed");
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        return {};
    }
};

struct FileSource : vt::ByteSource {
    int fd;
    vt::Result<std::size_t> read(std::span<std::byte> buf) override {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) return vt::fail("read failed");
        return static_cast<std::size_t>(n);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8 && argc != 9) {
        std::fprintf(stderr, "usage: %s get|put HOST PORT USER KEY REMOTE LOCAL [FINGERPRINT]\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1], remote = argv[6], local = argv[7];
    char dir[] = "/tmp/vt-bench-kh-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    vt::SshPaths paths;
    paths.appKnownHosts = std::string(dir) + "/known_hosts";
    vt::ConnParams p;
    p.protocol = vt::Protocol::Sftp;
    p.host = argv[2];
    p.port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    p.user = argv[4];
    p.keyPath = argv[5];
    if (argc == 9) p.trustHostKey = argv[8];
    auto s = vt::openSftpSession(p, paths);
    if (!s && s.error().message.starts_with("HOSTKEY_UNKNOWN|")) {
        p.trustHostKey = s.error().message.substr(s.error().message.rfind('|') + 1);
        s = vt::openSftpSession(p, paths);
    }
    std::remove(paths.appKnownHosts.c_str());
    rmdir(dir);
    if (!s) {
        std::fprintf(stderr, "%s\n", s.error().message.c_str());
        return 1;
    }
    std::uint64_t bytes = 0;
    auto progress = [&](std::uint64_t n) {
        bytes += n;
        return true;
    };
    auto start = std::chrono::steady_clock::now();
    vt::Status done;
    if (mode == "get") {
        FileSink sink;
        sink.fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        done = (*s)->download(remote, sink, progress);
        ::close(sink.fd);
    } else {
        FileSource source;
        source.fd = ::open(local.c_str(), O_RDONLY);
        done = (*s)->upload(source, remote, progress);
        ::close(source.fd);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().message.c_str());
        return 1;
    }
    (*s)->close();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%llu %.3f %ld\n", static_cast<unsigned long long>(bytes), secs, ru.ru_maxrss);
    return 0;
}
