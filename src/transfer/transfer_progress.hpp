#pragma once
// The running account of one job: bytes so far, the expected total, the file
// in progress, and the throttle that keeps "active" events to one per 120 ms
// (plus one at the start of every file). The files of one job may run on
// several connections at once, so every member is guarded by one lock, and
// events go out under it: the job's events keep their order and `transferred`
// never goes down from one event to the next.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/events.hpp"
#include "remote/remote_session.hpp"

namespace vt {

inline constexpr std::chrono::milliseconds kProgressInterval{120};

class TransferProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    TransferProgress(
        EventSink& events, std::uint64_t id, std::shared_ptr<std::atomic<bool>> cancel,
        Clock clock = [] { return std::chrono::steady_clock::now(); });

    void setTotal(std::optional<std::uint64_t> total) {
        std::lock_guard lock(mutex_);
        total_ = total;
    }
    // Names the file now being copied and reports it at once.
    void startFile(std::string current);
    // Counts one chunk, reports if the throttle allows, and answers whether to
    // go on: false once the job's cancel flag is raised or the job is halted.
    bool onChunk(std::uint64_t bytes);
    // Stops the job's other files at their next chunk: one of them failed.
    void halt() { halted_ = true; }
    // The callback handed to the session's download and upload.
    Progress callback() {
        return [this](std::uint64_t n) { return onChunk(n); };
    }

    std::uint64_t transferred() const {
        std::lock_guard lock(mutex_);
        return transferred_;
    }

private:
    void emitActive();  // under mutex_

    EventSink& events_;
    std::uint64_t id_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    Clock clock_;
    std::atomic<bool> halted_{false};
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> total_;
    std::string current_;
    std::uint64_t transferred_ = 0;
    std::chrono::steady_clock::time_point lastEmit_;
};

}  // namespace vt
