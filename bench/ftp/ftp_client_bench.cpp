// Our FTP client through the session interface, for the side-by-side runs of
// compare.sh: list a folder, download a file to a path, or upload one.
//
//   ftp_client_bench list|get|put HOST PORT USER PASSWORD REMOTE [LOCAL] [ftps]
//
// Prints the seconds taken, the peak resident set size (KiB) and, for a
// listing, the number of entries, then the seconds of the listing alone (list
// on an open session), of writing it as the page receives it (JSON record
// and its text), which `remote_list` adds on top, and of the record alone.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/json_text.hpp"
#include "remote/remote_session.hpp"

namespace {

class FileSink : public vt::ByteSink {
public:
    explicit FileSink(std::FILE* f) : f_(f) {}
    vt::Status write(std::span<const std::byte> chunk) override {
        if (std::fwrite(chunk.data(), 1, chunk.size(), f_) != chunk.size()) return vt::fail("write failed");
        return {};
    }

private:
    std::FILE* f_;
};

class FileSource : public vt::ByteSource {
public:
    explicit FileSource(std::FILE* f) : f_(f) {}
    vt::Result<std::size_t> read(std::span<std::byte> buf) override {
        return std::fread(buf.data(), 1, buf.size(), f_);
    }

private:
    std::FILE* f_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s list|get|put HOST PORT USER PASSWORD REMOTE [LOCAL] [ftps]\n",
                     argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    vt::ConnParams p;
    p.host = argv[2];
    p.port = static_cast<std::uint16_t>(std::stoi(argv[3]));
    p.user = argv[4];
    p.password = argv[5];
    std::string remote = argv[6];
    std::string local = argc > 7 ? argv[7] : "";
    p.protocol = argc > 8 && std::strcmp(argv[8], "ftps") == 0 ? vt::Protocol::Ftps : vt::Protocol::Ftp;
    p.acceptInvalidCerts = true;

    // The heap as the application and the bridge set it up.
    auto start = std::chrono::steady_clock::now();
    auto session = vt::openSession(p, vt::SshPaths{});
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().message.c_str());
        return 1;
    }
    vt::Status outcome;
    std::size_t entries = 0;
    auto go = [](std::uint64_t) { return true; };
    double listSecs = 0, encodeSecs = 0, recordSecs = 0;
    auto recordAt = std::chrono::steady_clock::now();
    if (mode == "list") {
        auto t0 = std::chrono::steady_clock::now();
        auto listing = (*session)->list(remote);
        auto t1 = std::chrono::steady_clock::now();
        if (!listing) {
            outcome = vt::fail(listing.error());
        } else {
            entries = listing->entries.size();
            // As remote_list does: the listing handed to its record, then the
            // record's text as the bridge writes it, by the host's writer.
            vt::Json record = vt::toJson(std::move(*listing));
            recordAt = std::chrono::steady_clock::now();
            std::string text = vt::jsonText(record, false);
            if (text.empty()) outcome = vt::fail("empty reply");
        }
        auto t2 = std::chrono::steady_clock::now();
        listSecs = std::chrono::duration<double>(t1 - t0).count();
        encodeSecs = std::chrono::duration<double>(t2 - t1).count();
        recordSecs = std::chrono::duration<double>(recordAt - t1).count();
    } else if (mode == "get") {
        std::FILE* f = std::fopen(local.c_str(), "wb");
        FileSink sink(f);
        outcome = (*session)->download(remote, sink, go);
        std::fclose(f);
    } else {
        std::FILE* f = std::fopen(local.c_str(), "rb");
        FileSource source(f);
        outcome = (*session)->upload(source, remote, go);
        std::fclose(f);
    }
    (*session)->close();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().message.c_str());
        return 1;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%.3f %ld %zu %.3f %.3f %.3f\n", secs, ru.ru_maxrss, entries, listSecs, encodeSecs,
                recordSecs);
    return 0;
}
