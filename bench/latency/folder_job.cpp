// One folder upload and one folder download, each a single job queued with
// enqueue_transfer on a connected session, as the window does it. For
// bench/latency/run.py, which times lftp mirror on the same server beside it.
//
//   folder_job ftp|ftps|sftp HOST PORT USER PASSWORD LOCAL_DIR REMOTE_DIR DOWN_DIR
//
// Uploads LOCAL_DIR to REMOTE_DIR, then downloads REMOTE_DIR into DOWN_DIR.
// Prints "upload_seconds download_seconds" (each from enqueue to the job's
// final event; the connect is not counted).
#include <chrono>
#include <cstdio>
#include <string>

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
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: %s ftp|ftps|sftp HOST PORT USER PASSWORD LOCAL_DIR REMOTE_DIR DOWN_DIR\n",
                     argv[0]);
        return 2;
    }
    test::CommandHost host;
    Reply c = host.call("connect", {{"params",
                                     {{"protocol", argv[1]},
                                      {"host", argv[2]},
                                      {"port", std::stoi(argv[3])},
                                      {"user", argv[4]},
                                      {"password", argv[5]},
                                      {"acceptInvalidCerts", true}}}});
    if (!c) {
        std::fprintf(stderr, "connect failed: %s\n", c.error().message.c_str());
        return 1;
    }
    const std::string s = (*c)["sessionId"];
    const double up = runJob(host, s, "upload", argv[6], argv[7]);
    const double down = up < 0 ? -1 : runJob(host, s, "download", argv[8], argv[7]);
    host.call("disconnect", {{"sessionId", s}});
    if (up < 0 || down < 0) return 1;
    std::printf("%.3f %.3f\n", up, down);
    return 0;
}
