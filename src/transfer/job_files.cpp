#include "transfer/job_files.hpp"

#include "platform/file_status.hpp"
#include "transfer/file_copy.hpp"

namespace vt {
namespace {

std::uint64_t sumOfSizes(const std::vector<FileCopy>& files) {
    std::uint64_t total = 0;
    for (const FileCopy& f : files) total += f.size;
    return total;
}

Result<JobFiles> downloadFiles(const TransferJob& job, RemoteSession& session, TransferProgress& progress,
                               std::vector<std::string>& skipped) {
    JobFiles work;
    // A folder's files are checked against what the session hears while
    // fetching each; their listed sizes may be a link's own or out of date.
    if (job.isDir) {
        if (auto walked = walkRemoteTree(session, job.remotePath, job.localPath, work.files, &skipped);
            !walked)
            return fail(walked.error());
        progress.setTotal(sumOfSizes(work.files));
    } else {
        work.announced = session.fileSize(job.remotePath);
        progress.setTotal(work.announced);
        work.files.push_back({job.remotePath, job.localPath, 0});
    }
    return work;
}

Result<JobFiles> uploadFiles(const TransferJob& job, RemoteSession& session, TransferProgress& progress) {
    JobFiles work;
    if (job.isDir) {
        std::vector<std::string> dirs;
        const ServerName serverName = [&](std::string_view name) { return session.serverName(name); };
        if (auto walked = walkLocalTree(job.localPath, job.remotePath, dirs, work.files, serverName); !walked)
            return fail(walked.error());
        progress.setTotal(sumOfSizes(work.files));
        // Folders that exist already are no obstacle, so failures are ignored;
        // a folder that truly cannot be made shows up as the failing upload.
        for (const std::string& d : dirs) (void)session.makeDir(d);
    } else {
        if (auto st = platform::fileStatus(job.localPath)) progress.setTotal(st->size);
        work.files.push_back({job.localPath, job.remotePath, 0});
    }
    return work;
}

}  // namespace

Status stopIfCancelled(const TransferJob& job) {
    if (job.cancel && job.cancel->load()) return fail(kCancelled);
    return {};
}

Result<JobFiles> gatherFiles(const TransferJob& job, RemoteSession& session, TransferProgress& progress,
                             std::vector<std::string>& skipped) {
    return job.direction == Direction::Download ? downloadFiles(job, session, progress, skipped)
                                                : uploadFiles(job, session, progress);
}

Status copyOne(const TransferJob& job, RemoteSession& session, const FileCopy& f, TransferProgress& progress,
               std::optional<std::uint64_t> announced) {
    progress.startFile(f.source);
    return job.direction == Direction::Download ? downloadFile(session, f, progress, announced)
                                                : uploadFile(session, f, progress);
}

}  // namespace vt
