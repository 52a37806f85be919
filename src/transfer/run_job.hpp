#pragma once
// What a transfer worker does with one job: connect if it holds no
// connection, gather the files, copy them with progress, and report the end.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "remote/remote_session.hpp"
#include "transfer/retry.hpp"
#include "transfer/transfer_event.hpp"
#include "transfer/transfer_queue.hpp"

namespace vt {

// Runs a job whose cancel flag was clear when the worker took it. Emits
// "active" events and then exactly one of "done", "error" or "cancelled".
// `connection` is kept after "done" and "cancelled" and dropped (without a
// goodbye) after "error", so the next job starts on a fresh one.
void runJob(const TransferJob& job, std::unique_ptr<RemoteSession>& connection, const SessionOpener& open,
            EventSink& events);

// A job's final event for its outcome: "done" with the bytes copied,
// "cancelled" for exactly kCancelled, else "error" with the failure's text.
TransferEvent jobEnd(std::uint64_t id, const Status& outcome, std::uint64_t transferred,
                     std::vector<std::string> skipped);

}  // namespace vt
