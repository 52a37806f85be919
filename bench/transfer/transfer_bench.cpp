// Whole-path transfer benchmark: jobs queued with enqueue_transfer over FTP
// (pyftpdlib on loopback), side by side with lftp and curl on the same server
// in the same run. Prints times and the ratios against the peers.
//
//   transfer_bench [--files N] [--file-kib K] [--big-mib M]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>

#include "support/server_process.hpp"
#include "transfer/recorder.hpp"

namespace fs = std::filesystem;
using namespace vt;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long peakRssKib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long currentRssKib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

double timeCommand(const std::string& cmd) {
    const auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return seconds(Clock::now() - start);
}

// Queues one job and waits for its end; the time includes the queueing.
double runJob(test::CommandHost& host, const std::string& session, const char* direction,
              const std::string& local, const std::string& remote, bool isDir, std::uint64_t* id = nullptr) {
    const auto start = Clock::now();
    Reply r = host.call("enqueue_transfer", {{"sessionId", session},
                                             {"direction", direction},
                                             {"localPath", local},
                                             {"remotePath", remote},
                                             {"isDir", isDir}});
    if (!r) {
        std::fprintf(stderr, "enqueue failed: %s\n", r.error().message.c_str());
        std::exit(1);
    }
    Json final = host.events.waitFinal(r->get<std::uint64_t>(), std::chrono::seconds(3600));
    if (final.is_null() || final["state"] != "done") {
        std::fprintf(stderr, "job failed: %s\n", final.dump().c_str());
        std::exit(1);
    }
    if (id) *id = r->get<std::uint64_t>();
    return seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    int files = 2000, fileKib = 4, bigMib = 1024;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (a == "--files")
            files = v;
        else if (a == "--file-kib")
            fileKib = v;
        else if (a == "--big-mib")
            bigMib = v;
    }
    test::TempDir tmp{"vt-transfer-bench"};
    const fs::path root = tmp.path() / "server", local = tmp.path() / "local";
    fs::create_directories(root);
    fs::create_directories(local / "small");
    std::string block(static_cast<std::size_t>(fileKib) * 1024, 'x');
    for (int i = 0; i < files; ++i) std::ofstream(local / "small" / ("f" + std::to_string(i))) << block;

    test::ServerProcess server({test::sourcePath("tests/servers/ftp/pyftpd.py"), "--root", root.string(),
                                "--user", "u", "--password", "p"});
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    const std::string port = std::to_string(server.port());
    const std::string lftp =
        "lftp -c 'set cmd:fail-exit yes; set xfer:clobber on; open -u u,p -p " + port + " 127.0.0.1; ";
    const std::string url = "ftp://u:p@127.0.0.1:" + port;

    test::CommandHost host;
    Reply c = host.call("connect", {{"params",
                                     {{"protocol", "ftp"},
                                      {"host", "127.0.0.1"},
                                      {"port", server.port()},
                                      {"user", "u"},
                                      {"password", "p"}}}});
    if (!c) {
        std::fprintf(stderr, "connect failed: %s\n", c.error().message.c_str());
        return 1;
    }
    const std::string s = (*c)["sessionId"];
    const long idleRss = currentRssKib();

    std::printf("%d files of %d KiB, FTP on loopback (pyftpdlib)\n", files, fileKib);
    const double upUs = runJob(host, s, "upload", (local / "small").string(), "/up", true);
    const double upLftp =
        timeCommand(lftp + "mirror -R " + (local / "small").string() + " /up-lftp' >/dev/null");
    std::printf("  upload    enqueue_transfer %7.2f s   lftp mirror -R %7.2f s   ratio %.2f\n", upUs, upLftp,
                upUs / upLftp);
    const double downUs = runJob(host, s, "download", (local / "down").string(), "/up", true);
    const double downLftp =
        timeCommand(lftp + "mirror /up " + (local / "down-lftp").string() + "' >/dev/null");
    std::printf("  download  enqueue_transfer %7.2f s   lftp mirror    %7.2f s   ratio %.2f\n", downUs,
                downLftp, downUs / downLftp);

    if (bigMib > 0) {
        const fs::path big = local / "big.bin";
        {
            std::ofstream out(big, std::ios::binary);
            std::string mib(1 << 20, 'b');
            for (int i = 0; i < bigMib; ++i) out << mib;
        }
        const double bytes = static_cast<double>(bigMib) * (1 << 20);
        std::printf("one file of %d MiB\n", bigMib);
        std::uint64_t upId = 0, downId = 0;
        const double bigUp = runJob(host, s, "upload", big.string(), "/big.bin", false, &upId);
        const double curlUp = timeCommand("curl -s -T " + big.string() + " " + url + "/big-curl.bin");
        std::printf("  upload    enqueue_transfer %6.1f MiB/s   curl %6.1f MiB/s   throughput ratio %.2f\n",
                    bytes / bigUp / (1 << 20), bytes / curlUp / (1 << 20), curlUp / bigUp);
        const double bigDown =
            runJob(host, s, "download", (local / "big-down.bin").string(), "/big.bin", false, &downId);
        const double curlDown =
            timeCommand("curl -s -o " + (local / "big-curl.bin").string() + " " + url + "/big.bin");
        std::printf("  download  enqueue_transfer %6.1f MiB/s   curl %6.1f MiB/s   throughput ratio %.2f\n",
                    bytes / bigDown / (1 << 20), bytes / curlDown / (1 << 20), curlDown / bigDown);

        // Throttled progress events per second of each job: every "active"
        // event except the job's start and its one file start.
        for (auto [name, id, secs] :
             {std::tuple{"upload", upId, bigUp}, std::tuple{"download", downId, bigDown}}) {
            std::size_t active = 0;
            for (const Json& e : host.events.of(id)) active += e["state"] == "active";
            const std::size_t progress = active >= 2 ? active - 2 : 0;
            std::printf("  %-8s  %zu progress events in %.2f s: %.1f per second\n", name, progress, secs,
                        static_cast<double>(progress) / secs);
        }
    }
    std::printf("peak memory %ld KiB, %ld KiB above the connected idle size (%ld KiB)\n", peakRssKib(),
                peakRssKib() - idleRss, idleRss);
    host.call("disconnect", {{"sessionId", s}});
    return 0;
}
