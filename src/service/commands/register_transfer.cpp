#include "service/args.hpp"
#include "service/commands/registrars.hpp"
#include "service/dispatcher.hpp"
#include "service/sessions/session_entry.hpp"
#include "transfer/job_channel.hpp"
#include "transfer/transfer_event.hpp"

namespace vt {
namespace {

constexpr const char* kEnqueue = "enqueue_transfer";
constexpr const char* kCancel = "cancel_transfer";

using CancelFlags = std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>>;

// A job shares its flag with this table until the worker has finished with
// it; a flag the table alone still holds belongs to a job that has ended.
// Cancelling such a job is a silent success either way, so its entry can go.
void dropEndedJobs(CancelFlags& flags) {
    std::erase_if(flags, [](const auto& entry) { return entry.second.use_count() == 1; });
}

Reply enqueueTransfer(const Json& args, CommandContext& ctx) {
    auto sessionId = args::string(args, "sessionId", kEnqueue);
    if (!sessionId) return fail(sessionId.error());
    auto direction = args::oneOf(args, "direction", kEnqueue, {"upload", "download"});
    if (!direction) return fail(direction.error());
    auto localPath = args::string(args, "localPath", kEnqueue);
    if (!localPath) return fail(localPath.error());
    auto remotePath = args::string(args, "remotePath", kEnqueue);
    if (!remotePath) return fail(remotePath.error());
    auto isDir = args::boolean(args, "isDir", kEnqueue);
    if (!isDir) return fail(isDir.error());
    // Optional: callers from before resuming existed leave it out.
    auto resume = args::optionalBoolean(args, "resume", kEnqueue);
    if (!resume) return fail(resume.error());
    if (*resume && *isDir) return fail(args::error("resume", kEnqueue, "a folder cannot be resumed"));

    std::shared_ptr<JobSender> jobs;
    {
        auto entry = lookupSession(ctx.state, *sessionId);
        if (!entry) return fail(entry.error());
        jobs = (*entry)->jobs;
    }
    const std::uint64_t id = ctx.state.takeId();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        auto flags = ctx.state.cancelFlags.lock();
        if (!flags) return fail(flags.error());
        dropEndedJobs(**flags);
        (**flags)[id] = cancel;
    }
    // Sent before the job is queued, so it precedes every other event of the job.
    emitTransfer(ctx.events, TransferEvent::bare(id, TransferState::Queued));

    TransferJob job{id,
                    *direction == "upload" ? Direction::Upload : Direction::Download,
                    std::move(*localPath),
                    std::move(*remotePath),
                    *isDir,
                    std::move(cancel),
                    nullptr,
                    *resume};
    if (!jobs || !jobs->send(std::move(job))) return fail("Transfer worker stopped");
    return Json(id);
}

Reply cancelTransfer(const Json& args, CommandContext& ctx) {
    auto id = args::u64(args, "id", kCancel);
    if (!id) return fail(id.error());
    auto flags = ctx.state.cancelFlags.lock();
    if (!flags) return fail(flags.error());
    // The worker reads the flag after each chunk, or when it reaches a queued job.
    if (auto it = (**flags).find(*id); it != (**flags).end()) it->second->store(true);
    dropEndedJobs(**flags);
    return Json(nullptr);
}

}  // namespace

void registerTransferCommands(Dispatcher& d) {
    d.add(kEnqueue, CommandKind::Sync, enqueueTransfer);
    d.add(kCancel, CommandKind::Sync, cancelTransfer);
}

}  // namespace vt
