/*
 * Keeps the live rate reports of the last minute for the traffic graph, dropping older ones as new
 * ones arrive; a report whose clock reading goes backwards starts the history afresh.
 */
#include "traffic/traffic_history.h"

#include <algorithm>

namespace tavonix::app {

void TrafficHistory::add(qint64 atMs, double sentPerSecond, double receivedPerSecond)
{
    if (!points_.isEmpty() && atMs < points_.last().atMs)
        points_.clear();
    points_.append({atMs, sentPerSecond, receivedPerSecond});
    const qint64 oldestKept = atMs - kSpanMs;
    // The point just appended is never older than the cut, so the loop stops before the list
    // empties; adding at 70000 drops every point before 10000.
    while (points_.first().atMs < oldestKept)
        points_.removeFirst();
}

double TrafficHistory::peak() const
{
    double highest = 0;
    // Starting from 0 makes an empty history, and any negative rate, give 0.
    for (const Point& point : points_)
        highest = std::max({highest, point.sentPerSecond, point.receivedPerSecond});
    return highest;
}

}  // namespace tavonix::app
