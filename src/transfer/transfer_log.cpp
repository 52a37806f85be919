/*
 * Words the start and end lines of a job for the activity log. Both begin with the same
 * description of the job, and the end line adds size and time before any failure text.
 */
#include "transfer/transfer_log.hpp"

#include <cstdio>

#include "core/log_event.hpp"

namespace vt {
namespace {

// The path copied from: the server's for a download, the local one for an upload.
const std::string& shownName(const TransferJob& job) {
    return job.direction == Direction::Download ? job.remotePath : job.localPath;
}

std::string what(const TransferJob& job) {
    return std::string(job.direction == Direction::Download ? "Download" : "Upload") +
           (job.isDir ? " of folder " : " of ") + shownName(job);
}

std::string secondsText(std::chrono::steady_clock::duration took) {
    // Keeps the fraction of a second, so 1500 ms reads "1.5 s".
    double s = std::chrono::duration<double>(took).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

}  // namespace

std::string byteSizeText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double v = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1572864 bytes enter as 1536 KB and leave as 1.5 MB. The bound stops at PB, so the largest
    // count reads "16384.0 PB" instead of running past the table.
    while (v >= 1024 && unit + 1 < std::size(kUnits)) {
        v /= 1024;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
    return buf;
}

void logTransferStarted(EventSink& events, const TransferJob& job) {
    emitLog(events, {LogKind::Transfer, what(job) + " started", job.id});
}

void logTransferEnded(EventSink& events, const TransferJob& job, const Status& outcome, std::uint64_t bytes,
                      std::chrono::steady_clock::duration took) {
    std::string amount = byteSizeText(bytes) + " in " + secondsText(took);
    // A cancelled job also arrives as a failed status, so it is told apart by its code before the
    // error branch and logged as an ordinary transfer line.
    if (outcome) {
        emitLog(events, {LogKind::Transfer, what(job) + " finished: " + amount, job.id});
    } else if (outcome.error().is(ErrorCode::Cancelled)) {
        emitLog(events, {LogKind::Transfer, what(job) + " cancelled after " + amount, job.id});
    } else {
        emitLog(events, {LogKind::Error,
                         what(job) + " failed after " + amount + ": " + outcome.error().message, job.id});
    }
}

}  // namespace vt
