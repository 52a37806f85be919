/*
 * Keeps running threads in a list under a mutex but joins them only after releasing it, so a slow
 * join does not block other callers; the stopping flag, once set, is never cleared.
 */
#include "core/session_threads.hpp"

#include <algorithm>

namespace vt {

void SessionThreads::keep(std::shared_ptr<SessionThread> thread) {
    std::vector<std::shared_ptr<SessionThread>> ended;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            auto done = std::stable_partition(threads_.begin(), threads_.end(),
                                              [](const auto& t) { return !t->finished(); });
            ended.assign(std::make_move_iterator(done), std::make_move_iterator(threads_.end()));
            threads_.erase(done, threads_.end());
            threads_.push_back(std::move(thread));
        }
    }
    for (auto& t : ended) t->join();
    // Non-null here only if stopping_ was set: the push_back above empties the pointer by moving
    // it.
    if (thread) {
        thread->stop();
        thread->join();
    }
}

void SessionThreads::stopAll() {
    std::vector<std::shared_ptr<SessionThread>> all;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Leaves the list empty, so a second call finds nothing to join.
        all.swap(threads_);
    }
    // All are told first, so they wind down side by side.
    for (auto& t : all) t->stop();
    for (auto& t : all) t->join();
}

bool SessionThreads::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

}  // namespace vt
