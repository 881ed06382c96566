/*
 * Plots a TrafficHistory as two lines. setHistory stores the history, refreshes the tooltip and
 * accessible description from description() and repaints. paintEvent asks lineOf for each
 * direction, and lineOf places each point by its age from the newest point and its rate through
 * heightShare.
 */
#include "ui/traffic_graph.h"

#include "traffic/traffic_text.h"
#include "ui/accessible_text.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tavonix::app {

namespace {

// The floor of the vertical scale, so small rates stay low on the chart.
constexpr double kSmallestScale = 1024.0;  // bytes per second
constexpr double kHeadroom = 1.15;         // the peak stays clear of the top edge
constexpr qreal kInset = 3.0;

}  // namespace

TrafficGraph::TrafficGraph(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumWidth(120);
    setAccessibleName(QString::fromUtf8(kAccessibleName));
    // Runs the empty case once so the tooltip and description read "no data yet" from the start.
    setHistory({});
}

void TrafficGraph::setHistory(const TrafficHistory& history)
{
    history_ = history;
    const QString described = description(history_);
    setAccessibleDescriptionIfChanged(this, described);
    // The tooltip is replaced only when the text differs; a repaint is requested every time.
    if (toolTip() != described)
        setToolTip(described);
    update();
}

QString TrafficGraph::description(const TrafficHistory& history)
{
    if (history.isEmpty())
        return QStringLiteral("尚无流量数据");
    const TrafficHistory::Point& now = history.points().last();
    return QStringLiteral("当前速率 ") + TrafficText::rates(now.sentPerSecond, now.receivedPerSecond);
}

double TrafficGraph::heightShare(double bytesPerSecond, double peak)
{
    // The scale is the peak plus headroom, never below 1024; e.g. peak 10000 and rate 5000 give
    // 5000 / 11500 ≈ 0.43, and with peak 0 a rate of 512 gives 0.5.
    const double scale = std::max(peak * kHeadroom, kSmallestScale);
    return std::clamp(bytesPerSecond / scale, 0.0, 1.0);
}

QPolygonF TrafficGraph::lineOf(const QRectF& area, bool sent) const
{
    QPolygonF line;
    // An empty history yields an empty line, which paintEvent then skips.
    if (history_.isEmpty())
        return line;
    const qint64 newest = history_.points().last().atMs;
    const double peak = history_.peak();
    for (const TrafficHistory::Point& point : history_.points()) {
        // Age as a share of kSpanMs: the newest point has age 0 and lands on the right edge, one
        // kSpanMs old lands on the left.
        const double age = static_cast<double>(newest - point.atMs) / static_cast<double>(TrafficHistory::kSpanMs);
        const double rate = sent ? point.sentPerSecond : point.receivedPerSecond;
        line << QPointF(area.right() - age * area.width(), area.bottom() - heightShare(rate, peak) * area.height());
    }
    return line;
}

void TrafficGraph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 34));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);

    const QRectF area = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    painter.setPen(QPen(QColor(255, 255, 255, 70), 1));
    painter.drawLine(area.bottomLeft(), area.bottomRight());

    const QPolygonF received = lineOf(area, false);
    // A line needs two points; a single sample draws nothing.
    if (received.size() >= 2) {
        QPainterPath fill;
        // The fill runs from the baseline up along the line and back down, closing under the
        // curve.
        fill.moveTo(received.first().x(), area.bottom());
        for (const QPointF& point : received)
            fill.lineTo(point);
        fill.lineTo(received.last().x(), area.bottom());
        fill.closeSubpath();
        painter.fillPath(fill, QColor(255, 255, 255, 60));
        painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(received);
    }
    // Sent is drawn after received, so it stays visible where the two cross.
    const QPolygonF sent = lineOf(area, true);
    if (sent.size() >= 2) {
        painter.setPen(QPen(kSentColour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(sent);
    }
}

}  // namespace tavonix::app
