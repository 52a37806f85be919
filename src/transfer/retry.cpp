#include "transfer/retry.hpp"

#include <thread>

#include "core/log_event.hpp"

namespace vt {
namespace {

bool cancelled(const CopyContext& cx) { return cx.cancel && cx.cancel->load(); }

// Sleeps in short steps so that a cancel during a long pause ends it soon.
bool pauseWatching(const CopyContext& cx, std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
        if (cancelled(cx)) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
    }
    return !cancelled(cx);
}

std::string seconds(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000);
    return std::to_string(d.count() / 1000) + "." + std::to_string(d.count() % 1000 / 100);
}

}  // namespace

Status withRetries(CopyContext& cx, const std::string& doing,
                   const std::function<Status(RemoteSession&, std::size_t)>& attempt) {
    const std::vector<std::chrono::milliseconds>& pauses = cx.retry.pauses;
    Error lastLinkFailure;
    for (std::size_t tryNo = 0;; ++tryNo) {
        Status outcome = cx.connection ? attempt(*cx.connection, tryNo) : fail(lastLinkFailure);
        if (outcome || !outcome.error().is(ErrorCode::LinkLost)) return outcome;
        lastLinkFailure = outcome.error();
        if (tryNo == pauses.size()) return outcome;
        // Whatever the connection was in the middle of, it is of no use now.
        cx.connection.reset();
        const auto pause = pauses[tryNo];
        emitLog(cx.events,
                {LogKind::Transfer,
                 "Connection lost while " + doing + "; retrying in " + seconds(pause) + " s (try " +
                     std::to_string(tryNo + 1) + " of " + std::to_string(pauses.size()) + ")",
                 cx.jobId});
        const bool waited =
            cx.retry.pause ? cx.retry.pause(pause) && !cancelled(cx) : pauseWatching(cx, pause);
        if (!waited) return fail(kCancelled);
        // A server that cannot be reached uses up a try; one that answers
        // and refuses (the login, a host key question) ends the job.
        auto opened = cx.open();
        if (opened)
            cx.connection = std::move(*opened);
        else if (opened.error().is(ErrorCode::LinkLost))
            lastLinkFailure = std::move(opened.error());
        else
            return fail(std::move(opened.error()));
    }
}

}  // namespace vt
