/*
 * Takes one job from its Active event to its end event on a connection that the caller keeps
 * between jobs. An empty connection slot is filled first; then the job's files are gathered and
 * copied in order, in batches where possible. Copy failures come back as a Status and exceptions
 * are turned into one, so both reach the same closing steps, which decide whether the connection
 * is kept, write the log line and emit the end event.
 */
#include "transfer/run_job.hpp"

#include <chrono>
#include <exception>
#include <span>

#include "transfer/batch_copy.hpp"
#include "transfer/job_files.hpp"
#include "transfer/transfer_event.hpp"
#include "transfer/transfer_log.hpp"
#include "transfer/transfer_progress.hpp"

namespace vt {
namespace {

// One file after another on the one connection, in the order found. A file
// whose link drops goes on over a new connection in the same slot; the files
// done before it are not sent again.
Status copyAll(const TransferJob& job, std::unique_ptr<RemoteSession>& connection, const SessionOpener& open,
               EventSink& events, TransferProgress& progress, std::vector<std::string>& skipped) {
    auto work = gatherFiles(job, *connection, progress, skipped);
    if (!work) return fail(std::move(work.error()));
    const std::span<const FileCopy> files(work->files);
    for (std::size_t i = 0; i < files.size();) {
        if (auto go = stopIfCancelled(job); !go) return go;
        // Must be at least 1, or the loop would not advance. With five files and lengths 3, 1 and
        // 1, i goes 0, 3, 4, 5.
        const std::size_t n = batchLength(job, *connection, files.subspan(i));
        auto copied = n > 1 ? copyBatch(job, connection, open, events, files.subspan(i, n), progress)
                            : copyOne(job, connection, open, events, files[i], progress, work->announced);
        // A failed copy may have left the connection empty, so the loop must not go round and
        // dereference it again.
        if (!copied) return copied;
        i += n;
    }
    return {};
}

}  // namespace

void runJob(const TransferJob& job, std::unique_ptr<RemoteSession>& connection, const SessionOpener& open,
            EventSink& events) {
    emitTransfer(events, TransferEvent::bare(job.id, TransferState::Active));
    logTransferStarted(events, job);
    const auto started = std::chrono::steady_clock::now();
    Status outcome;
    // Declared outside the try so the closing steps can read them; after an exception the count is
    // still 0, while names already skipped are kept.
    std::uint64_t transferred = 0;
    std::vector<std::string> skipped;
    try {
        if (!connection) {
            auto opened = open();
            if (!opened) {
                logTransferEnded(events, job, fail(opened.error()), 0,
                                 std::chrono::steady_clock::now() - started);
                emitTransfer(events, TransferEvent::error(job.id, opened.error().message));
                return;
            }
            connection = std::move(*opened);
        }
        TransferProgress progress(events, job.id, job.cancel);
        outcome = copyAll(job, connection, open, events, progress, skipped);
        transferred = progress.transferred();
    } catch (const std::exception& e) {
        // Nothing below is meant to throw; if something does, the job fails
        // and the worker goes on.
        outcome = fail(std::string("Transfer failed: ") + e.what());
    }
    // Success and cancel keep the connection for the caller's next job; after another failure its
    // state is unknown, so the next job opens a new one.
    if (!outcome && !outcome.error().is(ErrorCode::Cancelled)) connection.reset();
    logTransferEnded(events, job, outcome, transferred, std::chrono::steady_clock::now() - started);
    emitTransfer(events, jobEnd(job.id, outcome, transferred, std::move(skipped)));
}

TransferEvent jobEnd(std::uint64_t id, const Status& outcome, std::uint64_t transferred,
                     std::vector<std::string> skipped) {
    TransferEvent final = outcome ? TransferEvent::done(id, transferred)
                          : outcome.error().is(ErrorCode::Cancelled)
                              ? TransferEvent::bare(id, TransferState::Cancelled)
                              : TransferEvent::error(id, outcome.error().message);
    // Attached whatever the outcome, so a failed or cancelled job also reports what it passed
    // over.
    if (!skipped.empty()) final.skipped = std::move(skipped);
    return final;
}

}  // namespace vt
