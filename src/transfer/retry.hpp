#pragma once
// Carrying on after a dropped connection: a copy that fails for want of a
// link is tried again on a new connection after a pause that doubles each
// time, and the job's activity log gets a line for each such try.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "core/result.hpp"
#include "remote/remote_session.hpp"

namespace vt {

// Opens the worker's own connection, from its private copies of the connect
// parameters.
using SessionOpener = std::function<Result<std::unique_ptr<RemoteSession>>()>;

struct RetryPolicy {
    // The pause before each new try; as many tries as pauses.
    std::vector<std::chrono::milliseconds> pauses{std::chrono::seconds(1), std::chrono::seconds(2),
                                                  std::chrono::seconds(4), std::chrono::seconds(8),
                                                  std::chrono::seconds(16)};
    // Waits out a pause; false when the job was cancelled meanwhile. Empty:
    // the real clock, watching the cancel flag.
    std::function<bool(std::chrono::milliseconds)> pause = {};
};

// What every file of one job shares while it is copied.
struct CopyContext {
    std::unique_ptr<RemoteSession>& connection;
    const SessionOpener& open;
    EventSink& events;
    std::uint64_t jobId = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
    const RetryPolicy& retry;
};

// Runs `attempt` on the context's connection. A link failure drops the
// connection, logs "Connection lost while <doing>; retrying in N s (try i of
// n)", waits, opens a new connection and calls `attempt` again with the try's
// number (0 for the first). Ends with the first success, the first failure of
// another kind, or the last link failure once the tries are used up. A reopen
// that cannot reach the server uses up a try like a failed copy; one the
// server refuses ends it.
Status withRetries(CopyContext& cx, const std::string& doing,
                   const std::function<Status(RemoteSession&, std::size_t)>& attempt);

}  // namespace vt
