#pragma once
// An in-process stand-in for a server: a RemoteSession whose remote side is a
// local folder, with hooks for what real servers rarely do on cue (hostile
// listings, refusing a file half-way, dropping idle connections).
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "remote/remote_session.hpp"
#include "transfer/run_job.hpp"

namespace vt::test {

struct FakeServer {
    explicit FakeServer(std::filesystem::path root) : root(std::move(root)) {}

    std::filesystem::path root;
    // Listings served instead of the folder's real contents, by remote path.
    std::map<std::string, std::vector<FileEntry>> listings;
    // Transfers of this remote path fail with `refuseText` after this many bytes.
    std::string refusePath;
    std::uint64_t refuseAfter = 0;
    std::string refuseText = "451 Refused";
    // Called on the worker thread after each chunk, before the progress callback.
    std::function<void(const std::string& remotePath)> onChunk;
    // How the server stores a local name; as its bytes when unset.
    std::function<std::string(std::string_view)> serverName;
    // When set, opening a session fails with this text.
    std::string openError;

    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    // Sessions opened before the latest dropConnections() fail every operation.
    std::atomic<int> generation{0};

    void dropConnections() { ++generation; }
    std::vector<std::string> transfers();  // remote paths, in the order copied
    void record(const std::string& path);
    std::filesystem::path local(const std::string& remote) const;
    SessionOpener opener();

private:
    std::mutex mutex_;
    std::vector<std::string> transfers_;
};

}  // namespace vt::test
