/*
 * Adds up a job's bytes as chunks arrive and reports them as "active" events, while each chunk's
 * answer tells the copy whether to go on.
 */
#include "transfer/transfer_progress.hpp"

#include "transfer/transfer_event.hpp"

namespace vt {

TransferProgress::TransferProgress(EventSink& events, std::uint64_t id,
                                   std::shared_ptr<std::atomic<bool>> cancel, Clock clock)
    : events_(events), id_(id), cancel_(std::move(cancel)), clock_(std::move(clock)), lastEmit_(clock_()) {}

void TransferProgress::startFile(std::string current) {
    std::lock_guard lock(mutex_);
    current_ = std::move(current);
    // Restarts the interval, so chunks right after this event do not report again.
    lastEmit_ = clock_();
    emitActive();
}

bool TransferProgress::onChunk(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        // Bytes of a chunk that is not reported stay in the sum and show in the next event.
        transferred_ += bytes;
        const auto now = clock_();
        // A clock that steps backwards counts as no time passed.
        if (now > lastEmit_ && now - lastEmit_ >= kProgressInterval) {
            lastEmit_ = now;
            emitActive();
        }
    }
    return !halted_ && !(cancel_ && cancel_->load());
}

void TransferProgress::emitActive() {
    emitTransfer(events_,
                 {id_, TransferState::Active, transferred_, total_, current_, std::nullopt, std::nullopt});
}

}  // namespace vt
