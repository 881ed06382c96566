#pragma once

#include "traffic/traffic_history.h"

#include <QWidget>

namespace tavonix::app {

// A small line chart of the last minute's rates on the status card: received (down) as a filled white
// line, sent (up) as an amber one, newest at the right edge, scaled to the minute's peak. Its
// accessible description says the current rates, which the picture alone does not.
class TrafficGraph : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kAccessibleName = "最近60秒流量";
    static inline const QColor kSentColour{0xFF, 0xD5, 0x4F};

    explicit TrafficGraph(QWidget* parent = nullptr);

    void setHistory(const TrafficHistory& history);
    const TrafficHistory& history() const { return history_; }

    // "当前速率 ↑ 12.3 KB/s  ↓ 1.2 MB/s", or a note that nothing was measured yet.
    static QString description(const TrafficHistory& history);
    // Where a rate sits on the chart's height: 0 at the bottom, 1 at the top. The scale never falls
    // below 1 KB/s, so an idle connection reads as idle rather than as a full-height wiggle.
    static double heightShare(double bytesPerSecond, double peak);

    // Narrower when the figures beside it need the room.
    QSize sizeHint() const override { return {110, 24}; }
    QSize minimumSizeHint() const override { return {56, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPolygonF lineOf(const QRectF& area, bool sent) const;

    TrafficHistory history_;
};

}  // namespace tavonix::app
