/*
 * Serves a local folder through the RemoteSession interface, so transfers run without a network.
 * The opener makes sessions that share one FakeServer: they read its hooks and canned listings,
 * and report back through its counters and its list of started copies. Each session remembers the
 * generation it was opened in and counts as dropped once the server's has moved on. A copy passes
 * chunk by chunk through the sink or source, then the hook, then the progress callback, which can
 * cancel it.
 */
#include "transfer/fake_server.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

namespace vt::test {
namespace fs = std::filesystem;
namespace {

// The root already ends in a slash: "/" and "a" give "/a", while "/d" and "a" give "/d/a".
std::string join(const std::string& dir, const std::string& name) {
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

class FakeSession final : public RemoteSession {
public:
    FakeSession(FakeServer& server) : server_(server), generation_(server.generation) {}

    Result<std::string> currentDir() override { return std::string("/"); }

    Result<Listing> list(const std::string& dir) override {
        if (dead()) return fail(kDropped);
        Listing l{dir, std::nullopt, {}};
        // Canned entries are returned as they stand, neither sorted nor checked, so a test can
        // serve names no real folder could hold, such as "../evil".
        if (auto it = server_.listings.find(dir); it != server_.listings.end()) {
            l.entries = it->second;
            return l;
        }
        std::error_code ec;
        // With an error code, a folder that cannot be opened yields an empty range instead of
        // throwing; the check after the loop turns that into the 550 reply.
        for (const auto& d : fs::directory_iterator(server_.local(dir), ec)) {
            const std::string name = d.path().filename().string();
            const bool isDir = d.is_directory();
            l.entries.push_back({name, join(dir, name), isDir ? EntryKind::Dir : EntryKind::File,
                                 isDir ? 0 : static_cast<std::uint64_t>(d.file_size()), std::nullopt});
        }
        if (ec) return fail("550 " + dir + ": No such file or directory");
        // Directory iteration has no set order, so folders are put first and names sorted within
        // each group to make listings repeatable.
        std::stable_sort(l.entries.begin(), l.entries.end(), [](const FileEntry& a, const FileEntry& b) {
            if ((a.kind == EntryKind::Dir) != (b.kind == EntryKind::Dir)) return a.kind == EntryKind::Dir;
            return a.name < b.name;
        });
        return l;
    }

    Status makeDir(const std::string& path) override {
        if (dead()) return fail(kDropped);
        std::error_code ec;
        // Makes one level only. A missing parent fails, and so does a folder that already exists,
        // because create_directory then returns false without setting an error.
        if (!fs::create_directory(server_.local(path), ec))
            return fail("550 Create directory operation failed.");
        return {};
    }
    Status removeFile(const std::string&) override { return fail("502 not here"); }
    Status removeDir(const std::string&) override { return fail("502 not here"); }
    Status removeTree(const std::string&) override { return fail("502 not here"); }
    Status rename(const std::string& from, const std::string& to) override {
        if (dead()) return fail(kDropped);
        std::error_code ec;
        fs::rename(server_.local(from), server_.local(to), ec);
        if (ec) return fail("550 Rename failed.");
        return {};
    }

    // A missing file and a dropped connection look the same to the caller: no size.
    std::optional<std::uint64_t> fileSize(const std::string& path) override {
        std::error_code ec;
        auto n = fs::file_size(server_.local(path), ec);
        if (ec || dead()) return std::nullopt;
        return n;
    }

    Status download(const std::string& remote, ByteSink& sink, const Progress& progress) override {
        if (dead()) return fail(kDropped);
        std::ifstream in(server_.local(remote), std::ios::binary);
        // On some platforms a folder can be opened as a stream, so it is ruled out separately.
        // Copies refused here are not recorded.
        if (!in || fs::is_directory(server_.local(remote))) return fail("550 Failed to open file.");
        server_.record(remote);
        std::vector<std::byte> buf(kChunkSize);
        std::uint64_t sent = 0;
        for (;;) {
            in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
            const auto n = static_cast<std::size_t>(in.gcount());
            // The last read may be short, and the one after it returns nothing, which ends the
            // copy. An empty file thus succeeds without calling the hook or progress.
            if (n == 0) return {};
            if (auto w = sink.write({buf.data(), n}); !w) return w;
            sent += n;
            // Checked after the sink has taken the chunk, so refusal falls on a chunk boundary:
            // with refuseAfter at 1 the whole first chunk still arrives. The hook is not called
            // for the chunk that is refused.
            if (remote == server_.refusePath && sent >= server_.refuseAfter) return fail(server_.refuseText);
            if (server_.onChunk) server_.onChunk(remote);
            if (!progress(n)) return fail(kCancelled);
        }
    }

    Status upload(ByteSource& source, const std::string& remote, const Progress& progress) override {
        if (dead()) return fail(kDropped);
        // Truncates a file already there, and creates it even when the source turns out empty. The
        // parent folder must exist.
        std::ofstream out(server_.local(remote), std::ios::binary | std::ios::trunc);
        if (!out) return fail("553 Could not create file.");
        server_.record(remote);
        std::vector<std::byte> buf(kChunkSize);
        for (;;) {
            auto n = source.read(buf);
            if (!n) return fail(n.error());
            if (*n == 0) return {};
            out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(*n));
            if (server_.onChunk) server_.onChunk(remote);
            if (!progress(*n)) {
                // Closed first because some platforms will not remove an open file. Only a cancel
                // removes the partial file; a failing source leaves what was written.
                out.close();
                fs::remove(server_.local(remote));
                return fail(kCancelled);
            }
        }
    }

    bool isAlive() override { return !dead(); }
    void close() override { ++server_.closes; }
    std::optional<std::string> welcome() override { return std::nullopt; }
    std::string serverName(std::string_view name) override {
        return server_.serverName ? server_.serverName(name) : std::string(name);
    }

private:
    static constexpr const char* kDropped = "Connection closed by the server";
    // A session opened at generation 0 is dead once dropConnections() makes it 1, while one opened
    // after that copies 1 and lives. Copies test this only at their start, so one under way runs
    // on.
    bool dead() const { return generation_ != server_.generation; }
    FakeServer& server_;
    int generation_;
};

}  // namespace

std::vector<std::string> FakeServer::transfers() {
    // Workers record from their own threads, so the list is copied out under the lock.
    std::lock_guard lock(mutex_);
    return transfers_;
}

void FakeServer::record(const std::string& path) {
    std::lock_guard lock(mutex_);
    transfers_.push_back(path);
}

fs::path FakeServer::local(const std::string& remote) const {
    // The leading slash has to go: appending an absolute path would replace root altogether, and
    // "/a" would then mean the machine's own /a.
    return root / fs::path(remote).relative_path();
}

SessionOpener FakeServer::opener() {
    // Holds a plain pointer to the server, which must outlive the opener and its sessions.
    // openError is read at each call, and a failed open is not counted in opens.
    return [this]() -> Result<std::unique_ptr<RemoteSession>> {
        if (!openError.empty()) return fail(openError);
        ++opens;
        return std::make_unique<FakeSession>(*this);
    };
}

}  // namespace vt::test
