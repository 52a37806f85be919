// A large file up and down over a relay that cuts the connection three times,
// against the same copy with no cut, for FTP and SFTP; and lftp's `get -c`
// with retries through the same relay and cuts. Prints one line per run.
//
//   resume_bench [--mib N] [--cuts K] [--repeat R] [--trace]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "sftp/sftp_env.hpp"
#include "support/server_process.hpp"
#include "support/tcp_relay.hpp"
#include "transfer/run_job.hpp"

namespace vt::test {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// With --trace, every session and job log line goes to stderr with the
// milliseconds since the run began, to see where a cut's time goes.
bool tracing = false;
Clock::time_point traceStart = Clock::now();

void trace(const std::string& text) {
    if (!tracing) return;
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - traceStart).count();
    std::fprintf(stderr, "%9.1f  %s\n", ms, text.c_str());
}

class LastEvent final : public EventSink {
public:
    void emit(const std::string& name, const Json& payload) override {
        std::lock_guard lock(mu_);
        if (name == "transfer") last = payload;
        if (name == "log") trace("job: " + payload["text"].get<std::string>());
    }
    Json last;

private:
    std::mutex mu_;
};

void writeBig(const fs::path& p, std::uint64_t bytes) {
    std::ofstream out(p, std::ios::binary);
    std::vector<std::uint64_t> buf(1 << 17);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t done = 0; done < bytes; done += buf.size() * 8) {
        for (auto& w : buf) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        out.write(reinterpret_cast<const char*>(buf.data()),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(bytes - done, buf.size() * 8)));
    }
}

struct Run {
    double seconds = 0;
    double paused = 0;
    std::uint64_t carried = 0;
    std::string state;
};

Run copy(TcpRelay& relay, const SessionOpener& open, Direction d, const std::string& local,
         const std::string& remote, std::vector<std::uint64_t> cuts) {
    Run r;
    auto policy = std::make_shared<RetryPolicy>();
    policy->pause = [&r](std::chrono::milliseconds ms) {
        r.paused += static_cast<double>(ms.count()) / 1000;
        std::this_thread::sleep_for(ms);
        return true;
    };
    TransferJob job{1, d, local, remote, false, std::make_shared<std::atomic<bool>>(false), policy};
    relay.resetCount();
    relay.cutAfter(std::move(cuts));
    LastEvent events;
    std::unique_ptr<RemoteSession> connection;
    // The last run's writes go to the disk now, not during this one.
    ::sync();
    const auto start = Clock::now();
    traceStart = start;
    trace(std::string(d == Direction::Download ? "download " : "upload ") + remote);
    // The relay's cuts, as they happen, and the bytes it had carried.
    std::atomic<bool> running{tracing};
    std::thread watcher([&] {
        for (int seen = relay.cuts(); running; std::this_thread::sleep_for(std::chrono::microseconds(500)))
            if (relay.cuts() != seen) {
                seen = relay.cuts();
                trace("relay: cut after " + std::to_string(relay.carried()) + " bytes");
            }
    });
    runJob(job, connection, open, events);
    running = false;
    watcher.join();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.carried = relay.carried();
    r.state = events.last["state"].get<std::string>();
    return r;
}

// Of two runs the one that took less time besides its pauses; a run not
// made yet (no state) loses to any other.
Run faster(const Run& a, const Run& b) {
    if (a.state.empty()) return b;
    return b.seconds - b.paused < a.seconds - a.paused ? b : a;
}

void print(const char* what, const Run& r, double clean) {
    std::printf("%-34s %-6s %7.2f s  (back-off %4.1f s, without it %6.2f s = %.2fx)  carried %.1f MiB\n",
                what, r.state.c_str(), r.seconds, r.paused, r.seconds - r.paused,
                (r.seconds - r.paused) / clean, static_cast<double>(r.carried) / (1 << 20));
}

int main(int argc, char** argv) {
    std::uint64_t mib = 1024;
    int cuts = 3;
    // Each copy is made this many times and the fastest kept: on a shared
    // machine the slower runs measure the neighbours.
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--trace") tracing = true;
        if (i + 1 == argc) break;
        if (arg == "--mib") mib = std::stoull(argv[++i]);
        if (arg == "--cuts") cuts = std::stoi(argv[++i]);
        if (arg == "--repeat") repeat = std::max(1, std::stoi(argv[++i]));
    }
    const SessionLog log = [](LogKind, const std::string& line) { trace(line); };
    const std::uint64_t size = mib << 20;
    TempDir dir{"vt-resume-bench"};
    const fs::path pub = dir.path() / "root" / "pub";
    fs::create_directories(pub);
    writeBig(pub / "big.bin", size);
    writeBig(dir.path() / "up.bin", size);

    // FTP: vsftpd with its passive ports mirrored by the relay.
    const auto ports = TcpRelay::freePorts("127.0.0.1", "127.0.0.2", 8);
    ServerProcess vsftpd({sourcePath("tests/servers/ftp/vsftpd.sh"), (dir.path() / "root").string(),
                          "--plain", "--passive-ports",
                          std::to_string(ports.front()) + "-" + std::to_string(ports.back())});
    if (!vsftpd.ok()) {
        std::fprintf(stderr, "vsftpd: %s\n", vsftpd.error().c_str());
        return 1;
    }
    // The relay cuts at once: the grace the tests give replies on their way
    // would otherwise add 50 ms of its own to each cut.
    TcpRelay ftpRelay("127.0.0.2", "127.0.0.1", vsftpd.port(), ports);
    ftpRelay.setCutGrace(std::chrono::milliseconds(0));
    ConnParams ftp;
    ftp.protocol = Protocol::Ftp;
    ftp.host = "127.0.0.2";
    ftp.port = ftpRelay.port();
    SshPaths ftpPaths;
    ftpPaths.log = log;
    const SessionOpener openFtp = [&] {
        trace("connecting");
        return openSession(ftp, ftpPaths);
    };

    // SFTP: sshd, with the host key trusted on first sight.
    ClientKeys keys;
    TempHome home;
    auto sshd = startSshd(keys, (dir.path() / "sshd").string());
    if (!sshd->ok()) {
        std::fprintf(stderr, "sshd: %s\n", sshd->error().c_str());
        return 1;
    }
    TcpRelay sftpRelay("127.0.0.1", "127.0.0.1", sshd->port());
    sftpRelay.setCutGrace(std::chrono::milliseconds(0));
    ConnParams sftp = sftpParams(sftpRelay.port(), currentUser());
    sftp.keyPath = keys.plain;
    SshPaths paths = sshPaths(home);
    if (auto first = openSftpSession(sftp, paths);
        !first && first.error().message.starts_with("HOSTKEY_UNKNOWN|"))
        sftp.trustHostKey = first.error().message.substr(first.error().message.rfind('|') + 1);
    paths.log = log;
    const SessionOpener openSftp = [&] {
        trace("connecting");
        return openSession(sftp, paths);
    };

    std::printf("%llu MiB, %d cuts, fastest of %d\n", static_cast<unsigned long long>(mib), cuts, repeat);
    struct Side {
        const char* name;
        TcpRelay& relay;
        const SessionOpener& open;
        std::string remoteDir;
    } sides[] = {{"FTP", ftpRelay, openFtp, "/pub"}, {"SFTP", sftpRelay, openSftp, pub.string()}};
    for (const Side& s : sides) {
        for (Direction d : {Direction::Download, Direction::Upload}) {
            const bool down = d == Direction::Download;
            const std::string local = (dir.path() / (down ? "down.bin" : "up.bin")).string();
            const std::string remote = s.remoteDir + (down ? "/big.bin" : "/up.bin");
            const std::string label = std::string(s.name) + (down ? " down" : " up");
            // Each run lands under a free name: replacing the last run's copy
            // would add the removal of a 1 GiB file to the time.
            const fs::path landing = down ? fs::path(local) : pub / "up.bin";
            Run clean, cut;
            for (int r = 0; r < repeat; ++r) {
                fs::remove(landing);
                clean = faster(clean, copy(s.relay, s.open, d, local, remote, {}));
                fs::remove(landing);
                const std::uint64_t step = clean.carried / static_cast<std::uint64_t>(cuts + 1);
                cut = faster(cut,
                             copy(s.relay, s.open, d, local, remote, std::vector<std::uint64_t>(cuts, step)));
                fs::remove(landing);
            }
            print((label + ", no cut").c_str(), clean, clean.seconds);
            print((label + ", cut").c_str(), cut, clean.seconds);
        }
    }

    // lftp: get -c with as many retries and the same doubling pauses.
    const std::string lftpTarget = (dir.path() / "lftp.bin").string();
    auto lftp = [&](std::vector<std::uint64_t> cutPlan) {
        fs::remove(lftpTarget);
        ftpRelay.resetCount();
        ftpRelay.cutAfter(std::move(cutPlan));
        const std::string script =
            "set net:max-retries 5; set net:reconnect-interval-base 1; set net:reconnect-interval-multiplier "
            "2; "
            "set net:reconnect-interval-max 16; set xfer:clobber on; open -u anonymous,x ftp://127.0.0.2:" +
            std::to_string(ftpRelay.port()) + "; get -c /pub/big.bin -o " + lftpTarget;
        ::sync();
        const auto start = Clock::now();
        const int rc = std::system(("lftp -c '" + script + "' >/dev/null 2>&1").c_str());
        Run r;
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        r.carried = ftpRelay.carried();
        std::error_code ec;
        r.state = rc == 0 && fs::file_size(lftpTarget, ec) == size ? "done" : "error";
        return r;
    };
    Run lclean, lcut;
    for (int r = 0; r < repeat; ++r) {
        lclean = faster(lclean, lftp({}));
        lcut = faster(lcut, lftp(std::vector<std::uint64_t>(
                                cuts, lclean.carried / static_cast<std::uint64_t>(cuts + 1))));
    }
    print("lftp FTP down, no cut", lclean, lclean.seconds);
    print("lftp FTP down, cut (pauses its own)", lcut, lclean.seconds);
    return 0;
}

}  // namespace
}  // namespace vt::test

int main(int argc, char** argv) { return vt::test::main(argc, argv); }
