#pragma once
// The activity-log lines of a transfer job: when it starts, and how it ended
// (finished, cancelled or failed) with its size and the time it took.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/events.hpp"
#include "core/result.hpp"
#include "transfer/transfer_queue.hpp"

namespace vt {

// "1.5 MB", "800 B": binary units, one decimal from KB on.
std::string byteSizeText(std::uint64_t bytes);

void logTransferStarted(EventSink& events, const TransferJob& job);

void logTransferEnded(EventSink& events, const TransferJob& job, const Status& outcome, std::uint64_t bytes,
                      std::chrono::steady_clock::duration took);

}  // namespace vt
