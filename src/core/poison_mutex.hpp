#pragma once
// A mutex that remembers a holder that failed. Once a thread leaves while an
// exception unwinds through the guard, every later lock attempt reports the
// poisoned state instead of handing out data that may be half-changed.
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace vt {

inline const Error kPoisonedLock{ErrorCode::PoisonedLock, "poisoned lock: another task failed inside"};

template <class T>
class PoisonMutex {
public:
    class Guard {
    public:
        Guard(PoisonMutex& m) : m_(&m), lock_(m.mutex_), uncaught_(std::uncaught_exceptions()) {}
        Guard(Guard&& o) noexcept = default;
        ~Guard() {
            if (m_ && lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) m_->poisoned_ = true;
        }
        T& operator*() { return m_->value_; }
        T* operator->() { return &m_->value_; }
        // For tests and for code that detects a broken invariant without throwing.
        void poison() { m_->poisoned_ = true; }

    private:
        PoisonMutex* m_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    PoisonMutex() = default;
    explicit PoisonMutex(T v) : value_(std::move(v)) {}

    // Lock, or fail with the poisoned-lock text. The lock is released when the
    // returned guard goes away.
    Result<Guard> lock() {
        Guard g(*this);
        if (poisoned_) return fail(kPoisonedLock);
        return g;
    }
    bool poisoned() const { return poisoned_; }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace vt
