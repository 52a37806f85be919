#pragma once
// The idle limit of one FTP session, shared by its control connection and
// every data connection it opens. Each wait gets what is left since the last
// progress, so a data wait followed by the wait for the final reply runs out
// together rather than one after the other.
#include <algorithm>
#include <chrono>
#include <cstddef>

namespace vt::ftp {

class IdleClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit IdleClock(std::chrono::milliseconds limit) : limit_(limit), last_(Clock::now()) {}

    // A new exchange starts, or the server completed one.
    void progressed() {
        last_ = Clock::now();
        bytes_ = 0;
        ranOut_ = false;
    }

    // Bytes moved count as progress a kibibyte at a time: a server that
    // trickles a byte now and then must not keep an operation alive forever.
    void moved(std::size_t bytes) {
        bytes_ += bytes;
        if (bytes_ >= kProgressBytes) progressed();
    }

    // Milliseconds left before the limit; 0 once it has passed.
    int remainingMs() const {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_);
        return static_cast<int>(std::max<long long>(0, (limit_ - spent).count()));
    }

    // A wait found the limit passed; stays set until the next exchange.
    void noteRanOut() { ranOut_ = true; }
    bool ranOut() const { return ranOut_; }

    static constexpr std::size_t kProgressBytes = 1024;

private:
    std::chrono::milliseconds limit_;
    Clock::time_point last_;
    std::size_t bytes_ = 0;
    bool ranOut_ = false;
};

}  // namespace vt::ftp
