#pragma once
// The sending end of a session's job queue, and the start of its worker.
// Dropping the last sender lets the worker finish what is queued and end.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/events.hpp"
#include "core/session_threads.hpp"
#include "core/wire.hpp"
#include "remote/remote_session.hpp"
#include "transfer/retry.hpp"

namespace vt {

enum class Direction { Upload, Download };

struct TransferJob {
    std::uint64_t id = 0;
    Direction direction = Direction::Upload;
    std::string localPath;
    std::string remotePath;
    bool isDir = false;
    std::shared_ptr<std::atomic<bool>> cancel;
    // How a dropped connection is dealt with; null for the usual pauses.
    std::shared_ptr<const RetryPolicy> retry = nullptr;
    // A file job whose existing target is continued rather than replaced
    // (see resume_target.hpp).
    bool resume = false;
};

class JobSender {
public:
    virtual ~JobSender() = default;
    // False when the worker has stopped and will take no more jobs.
    [[nodiscard]] virtual bool send(TransferJob job) = 0;
};

// Starts the session's worker thread with its own copies of the parameters
// and paths; the worker opens its own connection for its first job.
// The thread is kept by `keeper` until shutdown. `connections` is how many
// worker connections the session may hold at once (1 to kMaxTransferConnections).
inline constexpr unsigned kMaxTransferConnections = 10;
std::shared_ptr<JobSender> startTransferWorker(EventSink& events, ConnParams params, SshPaths paths,
                                               SessionThreads& keeper, unsigned connections = 1);

}  // namespace vt
