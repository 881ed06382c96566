#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace tavonix::proxy {

// Watches whether the upstream proxy still answers. A streak of failed attempts (connect refused or
// timed out, the connection closed before any answer) with no answer between, all within a short
// window, raises one alarm; the streak then starts again, so a server that stays dead raises another
// alarm only after as many new failures. Called from the sessions' strands, so it locks.
class UpstreamHealth {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kFailuresForAlarm = 3;
    static constexpr std::chrono::seconds kWindow{10};

    // True when this failure completes a streak: the caller reports the alarm.
    bool recordFailure(Clock::time_point now = Clock::now());
    void recordAnswer();
    // A new run or a new upstream: what was seen of the old one no longer counts.
    void reset();
    // Alarms raised since the last reset; readers compare it with what they have reported.
    std::int32_t alarms() const;

private:
    mutable std::mutex mutex_;
    int failures_ = 0;
    Clock::time_point firstFailure_{};
    std::int32_t alarms_ = 0;
};

}  // namespace tavonix::proxy
