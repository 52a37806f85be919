/*
 * Starts the worker with an opener that owns its parameters and paths, so a later connect does not
 * depend on the caller's objects.
 */
#include "transfer/transfer_worker.hpp"

#include "transfer/transfer_queue.hpp"

namespace vt {

std::shared_ptr<JobSender> startTransferWorker(EventSink& events, ConnParams params, SshPaths paths,
                                               SessionThreads& keeper, unsigned connections) {
    return startTransferWorkerWith(
        events, [params = std::move(params), paths = std::move(paths)] { return openSession(params, paths); },
        {}, &keeper, connections);
}

}  // namespace vt
