#include "transfer/job_files.hpp"

#include <map>
#include <string_view>

#include "platform/file_status.hpp"
#include "transfer/file_copy.hpp"
#include "transfer/resume_target.hpp"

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

// The folders by depth. They come parents first, so a folder's parent has
// its level by the time the folder is met.
std::vector<std::vector<std::string>> byDepth(const std::vector<std::string>& dirs) {
    const auto trimmed = [](std::string_view d) {
        while (d.size() > 1 && d.back() == '/') d.remove_suffix(1);
        return std::string(d);
    };
    std::map<std::string, std::size_t> levelOf;
    std::vector<std::vector<std::string>> levels;
    for (const std::string& d : dirs) {
        const std::string key = trimmed(d);
        const auto slash = key.rfind('/');
        const auto parent = slash == std::string::npos ? levelOf.end() : levelOf.find(key.substr(0, slash));
        const std::size_t level = parent == levelOf.end() ? (levels.empty() ? 0 : 1) : parent->second + 1;
        levelOf.emplace(key, level);
        if (levels.size() <= level) levels.resize(level + 1);
        levels[level].push_back(d);
    }
    return levels;
}

Result<JobFiles> uploadFiles(const TransferJob& job, RemoteSession& session, TransferProgress& progress,
                             bool leaveDirs) {
    JobFiles work;
    if (job.isDir) {
        std::vector<std::string> dirs;
        const ServerName serverName = [&](std::string_view name) { return session.serverName(name); };
        if (auto walked = walkLocalTree(job.localPath, job.remotePath, dirs, work.files, serverName); !walked)
            return fail(walked.error());
        progress.setTotal(sumOfSizes(work.files));
        if (leaveDirs) {
            work.dirLevels = byDepth(dirs);
        } else {
            for (const std::string& d : dirs) makeDir(session, d);
        }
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
                             std::vector<std::string>& skipped, bool leaveDirs) {
    return job.direction == Direction::Download ? downloadFiles(job, session, progress, skipped)
                                                : uploadFiles(job, session, progress, leaveDirs);
}

void makeDir(RemoteSession& session, const std::string& dir) { (void)session.makeDir(dir); }

Status copyOne(const TransferJob& job, std::unique_ptr<RemoteSession>& connection, const SessionOpener& open,
               EventSink& events, const FileCopy& f, TransferProgress& progress,
               std::optional<std::uint64_t> announced) {
    progress.startFile(f.source);
    static const RetryPolicy kUsualRetries;
    CopyContext cx{connection, open, events, job.id, job.cancel, job.retry ? *job.retry : kUsualRetries};
    if (job.direction == Direction::Upload)
        return job.resume && !job.isDir ? resumeUpload(cx, f, progress) : uploadFile(cx, f, progress);
    if (job.resume && !job.isDir)
        if (auto seeded = seedPartFromTarget(f.target, job.cancel.get()); !seeded) return seeded;
    return downloadFile(cx, f, progress, announced);
}

}  // namespace vt
