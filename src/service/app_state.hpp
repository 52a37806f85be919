#pragma once
// The one shared state of the process. Created once before the event loop
// and never replaced; commands reach it by reference.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/poison_mutex.hpp"
#include "core/session_threads.hpp"

namespace vt {

struct SessionEntry;  // host/sessions/session_entry.hpp

struct AppState {
    PoisonMutex<std::map<std::string, std::shared_ptr<SessionEntry>>> sessions;
    PoisonMutex<std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>>> cancelFlags;
    // One counter numbers sessions ("s1", "s2", ...) and transfer jobs alike.
    std::atomic<std::uint64_t> nextId{0};
    // Declared last: stopped and joined first, while everything above that
    // their work may touch still exists.
    SessionThreads threads;

    ~AppState() { threads.stopAll(); }

    std::uint64_t takeId() { return nextId.fetch_add(1) + 1; }
};

}  // namespace vt
