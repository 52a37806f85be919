// One folder upload and one folder download, each a single job queued with
// enqueue_transfer on a connected session, as the window does it. For
// bench/latency/run.py, which times lftp mirror on the same server beside it.
//
//   folder_job ftp|ftps|sftp HOST PORT USER SECRET LOCAL_DIR REMOTE_DIR DOWN_DIR
//              [--transfers N] [--down-only]
//
// SECRET is the password, or for sftp the private key's path (the host key is
// trusted on first sight). Uploads LOCAL_DIR to REMOTE_DIR (unless
// --down-only), then downloads REMOTE_DIR into DOWN_DIR, over a session
// connected with simultaneousTransfers N (the host's default when left out).
// Prints "upload_seconds download_seconds peak_rss_kib" (each time from
// enqueue to the job's final event; the connect is not counted).
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "support/server_process.hpp"
#include "transfer/recorder.hpp"

using namespace vt;
using Clock = std::chrono::steady_clock;

namespace {

double runJob(test::CommandHost& host, const std::string& session, const char* direction,
              const std::string& local, const std::string& remote) {
    const auto start = Clock::now();
    Reply r = host.call("enqueue_transfer", {{"sessionId", session},
                                             {"direction", direction},
                                             {"localPath", local},
                                             {"remotePath", remote},
                                             {"isDir", true}});
    if (!r) {
        std::fprintf(stderr, "enqueue failed: %s\n", r.error().message.c_str());
        return -1;
    }
    Json final = host.events.waitFinal(r->get<std::uint64_t>(), std::chrono::seconds(600));
    if (final.is_null() || final["state"] != "done") {
        std::fprintf(stderr, "%s job failed: %s\n", direction, final.dump().c_str());
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 9) {
        std::fprintf(stderr,
                     "usage: %s ftp|ftps|sftp HOST PORT USER SECRET LOCAL_DIR REMOTE_DIR DOWN_DIR "
                     "[--transfers N] [--down-only]\n",
                     argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);  // as the application does
    int transfers = 0;
    bool downOnly = false;
    for (int i = 9; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--transfers" && i + 1 < argc)
            transfers = std::stoi(argv[++i]);
        else if (a == "--down-only")
            downOnly = true;
    }
    // Known hosts and settings go to a throw-away home.
    test::TempHome home;
    test::CommandHost host;
    const std::string protocol = argv[1];
    Json params{{"protocol", protocol},
                {"host", argv[2]},
                {"port", std::stoi(argv[3])},
                {"user", argv[4]},
                {"acceptInvalidCerts", true}};
    if (protocol == "sftp")
        params["keyPath"] = argv[5];
    else
        params["password"] = argv[5];
    Json args{{"params", params}};
    if (transfers > 0) args["simultaneousTransfers"] = transfers;
    Reply c = host.call("connect", args);
    if (!c && c.error().message.starts_with("HOSTKEY_UNKNOWN|")) {
        args["params"]["trustHostKey"] = c.error().message.substr(c.error().message.rfind('|') + 1);
        c = host.call("connect", args);
    }
    if (!c) {
        std::fprintf(stderr, "connect failed: %s\n", c.error().message.c_str());
        return 1;
    }
    const std::string s = (*c)["sessionId"];
    const double up = downOnly ? 0 : runJob(host, s, "upload", argv[6], argv[7]);
    const double down = up < 0 ? -1 : runJob(host, s, "download", argv[8], argv[7]);
    host.call("disconnect", {{"sessionId", s}});
    if (up < 0 || down < 0) return 1;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %.3f %ld\n", up, down, usage.ru_maxrss);
    return 0;
}
