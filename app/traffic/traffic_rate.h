#pragma once

#include <QtGlobal>

namespace tavonix::app {

// Turns the local proxy's cumulative traffic totals into rates: each report is compared with the one
// before it. A total that goes down belongs to a new proxy run and starts the comparison afresh.
class TrafficRate {
public:
    struct Sample {
        qint64 sentTotal = 0;
        qint64 receivedTotal = 0;
        double sentPerSecond = 0;
        double receivedPerSecond = 0;
    };

    // `atMs` is a monotonic clock reading in milliseconds.
    Sample add(qint64 sentTotal, qint64 receivedTotal, qint64 atMs);
    void reset();

private:
    static double perSecond(qint64 bytes, qint64 elapsedMs);

    bool hasPrevious_ = false;
    Sample previous_;
    qint64 previousAtMs_ = 0;
};

}  // namespace tavonix::app
