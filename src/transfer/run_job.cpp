#include "transfer/run_job.hpp"

#include <chrono>
#include <exception>

#include "platform/file_status.hpp"
#include "transfer/file_copy.hpp"
#include "transfer/transfer_event.hpp"
#include "transfer/transfer_log.hpp"
#include "transfer/transfer_progress.hpp"
#include "transfer/tree_walk.hpp"

namespace vt {
namespace {

// Empty files never reach the progress callback, so the flag is also read
// before each file starts: a folder of many empty files can still be stopped.
Status stopIfCancelled(const TransferJob& job) {
    if (job.cancel && job.cancel->load()) return fail(kCancelled);
    return {};
}

std::uint64_t sumOfSizes(const std::vector<FileCopy>& files) {
    std::uint64_t total = 0;
    for (const FileCopy& f : files) total += f.size;
    return total;
}

Status download(const TransferJob& job, RemoteSession& session, TransferProgress& progress,
                std::vector<std::string>& skipped) {
    std::vector<FileCopy> files;
    // A folder's files are checked against what the session hears while
    // fetching each; their listed sizes may be a link's own or out of date.
    std::optional<std::uint64_t> announced;
    if (job.isDir) {
        if (auto walked = walkRemoteTree(session, job.remotePath, job.localPath, files, &skipped); !walked)
            return walked;
        progress.setTotal(sumOfSizes(files));
    } else {
        announced = session.fileSize(job.remotePath);
        progress.setTotal(announced);
        files.push_back({job.remotePath, job.localPath, 0});
    }
    for (const FileCopy& f : files) {
        if (auto go = stopIfCancelled(job); !go) return go;
        progress.startFile(f.source);
        if (auto copied = downloadFile(session, f, progress, announced); !copied) return copied;
    }
    return {};
}

Status upload(const TransferJob& job, RemoteSession& session, TransferProgress& progress) {
    std::vector<FileCopy> files;
    if (job.isDir) {
        std::vector<std::string> dirs;
        const ServerName serverName = [&](std::string_view name) { return session.serverName(name); };
        if (auto walked = walkLocalTree(job.localPath, job.remotePath, dirs, files, serverName); !walked)
            return walked;
        progress.setTotal(sumOfSizes(files));
        // Folders that exist already are no obstacle, so failures are ignored;
        // a folder that truly cannot be made shows up as the failing upload.
        for (const std::string& d : dirs) (void)session.makeDir(d);
    } else {
        if (auto st = platform::fileStatus(job.localPath)) progress.setTotal(st->size);
        files.push_back({job.localPath, job.remotePath, 0});
    }
    for (const FileCopy& f : files) {
        if (auto go = stopIfCancelled(job); !go) return go;
        progress.startFile(f.source);
        if (auto copied = uploadFile(session, f, progress); !copied) return copied;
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
        outcome = job.direction == Direction::Download ? download(job, *connection, progress, skipped)
                                                       : upload(job, *connection, progress);
        transferred = progress.transferred();
    } catch (const std::exception& e) {
        // Nothing below is meant to throw; if something does, the job fails
        // and the worker goes on.
        outcome = fail(std::string("Transfer failed: ") + e.what());
    }
    TransferEvent final = outcome ? TransferEvent::done(job.id, transferred)
                          : outcome.error().is(ErrorCode::Cancelled)
                              ? TransferEvent::bare(job.id, TransferState::Cancelled)
                              : TransferEvent::error(job.id, outcome.error().message);
    if (!outcome && !outcome.error().is(ErrorCode::Cancelled)) connection.reset();
    if (!skipped.empty()) final.skipped = std::move(skipped);
    logTransferEnded(events, job, outcome, transferred, std::chrono::steady_clock::now() - started);
    emitTransfer(events, final);
}

}  // namespace vt
