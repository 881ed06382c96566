#pragma once

#include <QList>
#include <QtGlobal>

namespace tavonix::app {

// The recent past of the live rates, for the traffic graph: every rate report with its clock reading,
// kept while it is at most one span older than the newest report.
class TrafficHistory {
public:
    static constexpr qint64 kSpanMs = 60000;

    struct Point {
        qint64 atMs = 0;  // monotonic clock reading
        double sentPerSecond = 0;
        double receivedPerSecond = 0;
        bool operator==(const Point&) const = default;
    };

    // A reading older than the newest one belongs to another clock (a new run): it starts afresh.
    void add(qint64 atMs, double sentPerSecond, double receivedPerSecond);
    void clear() { points_.clear(); }

    const QList<Point>& points() const { return points_; }
    bool isEmpty() const { return points_.isEmpty(); }
    // The highest rate either way within the span; 0 when empty.
    double peak() const;

    bool operator==(const TrafficHistory&) const = default;

private:
    QList<Point> points_;  // oldest first
};

}  // namespace tavonix::app
