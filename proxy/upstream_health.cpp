#include "upstream_health.h"

namespace tavonix::proxy {

bool UpstreamHealth::recordFailure(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // Failures spread over a long time say little: a streak must fit into the window.
    if (failures_ == 0 || now - firstFailure_ > kWindow) {
        failures_ = 0;
        firstFailure_ = now;
    }
    if (++failures_ < kFailuresForAlarm)
        return false;
    failures_ = 0;
    ++alarms_;
    return true;
}

void UpstreamHealth::recordAnswer()
{
    std::lock_guard lock(mutex_);
    failures_ = 0;
}

void UpstreamHealth::reset()
{
    std::lock_guard lock(mutex_);
    failures_ = 0;
    alarms_ = 0;
}

std::int32_t UpstreamHealth::alarms() const
{
    std::lock_guard lock(mutex_);
    return alarms_;
}

}  // namespace tavonix::proxy
