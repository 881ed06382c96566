/*
 * Derives per-second rates from successive cumulative totals, keeping the previous sample and its
 * time as the only state.
 */
#include "traffic/traffic_rate.h"

namespace tavonix::app {

TrafficRate::Sample TrafficRate::add(qint64 sentTotal, qint64 receivedTotal, qint64 atMs)
{
    Sample sample{sentTotal, receivedTotal, 0, 0};
    // Needs a previous sample, totals that did not fall and a strictly later time, which also
    // keeps the division away from zero.
    const bool continues = hasPrevious_ && sentTotal >= previous_.sentTotal && receivedTotal >= previous_.receivedTotal
                           && atMs > previousAtMs_;
    if (continues) {
        // 1000 bytes at 2000 ms, then 3500 at 2500 ms: 2500 bytes over 500 ms gives 5000 per
        // second.
        sample.sentPerSecond = perSecond(sentTotal - previous_.sentTotal, atMs - previousAtMs_);
        sample.receivedPerSecond = perSecond(receivedTotal - previous_.receivedTotal, atMs - previousAtMs_);
    }
    // A sample that does not continue still becomes the new baseline, with zero rates.
    hasPrevious_ = true;
    previous_ = sample;
    previousAtMs_ = atMs;
    return sample;
}

void TrafficRate::reset() { hasPrevious_ = false; }

double TrafficRate::perSecond(qint64 bytes, qint64 elapsedMs)
{
    return static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsedMs);
}

}  // namespace tavonix::app
