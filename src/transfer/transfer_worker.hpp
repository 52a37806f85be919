#pragma once
// The worker behind startTransferWorker, with the way it connects handed in,
// so the worker can also run over any RemoteSession.
#include <functional>
#include <memory>

#include "core/session_threads.hpp"
#include "transfer/run_job.hpp"
#include "transfer/transfer_queue.hpp"

namespace vt {

// Starts a worker thread that takes the queue's jobs one at a time. When the
// last sender is gone it finishes what is queued, closes its connection and
// ends, calling `onExit` last. The thread is handed to `keeper`, which stops
// and joins it at shutdown (stopping cancels the running job, cuts its
// socket waits short and ends every queued job "cancelled"); without a
// keeper it is detached, and `events` must outlive it.
// If no thread can be started, every job sent is refused (see ChannelSender).
// With `connections` above 1 the worker runs jobs over up to that many
// connections at once (see ParallelRunner); with 1 it runs one job at a time.
std::shared_ptr<JobSender> startTransferWorkerWith(EventSink& events, SessionOpener open,
                                                   std::function<void()> onExit = {},
                                                   SessionThreads* keeper = nullptr,
                                                   unsigned connections = 1);

}  // namespace vt
