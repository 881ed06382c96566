/*
 * Draws a three-quarter arc that turns once every 900 ms, driven by a looping animation whose
 * every value change repaints the widget. The animation runs only while the widget is shown.
 */
#include "ui/busy_spinner.h"

#include <QPainter>
#include <QPen>

namespace tavonix::app {

BusySpinner::BusySpinner(int diameter, QColor color, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(std::move(color))
{
    setFixedSize(diameter_, diameter_);
    // Clicks pass through to whatever lies beneath the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("加载中"));
    rotation_.setStartValue(0.0);
    rotation_.setEndValue(360.0);
    rotation_.setDuration(900);
    // -1 repeats the turn without end.
    rotation_.setLoopCount(-1);
    // qOverload picks the parameterless update, since QWidget::update has overloads.
    connect(&rotation_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At least 2 pixels; a 36-pixel spinner gets 4.
    const qreal penWidth = std::max(2.0, diameter_ / 9.0);
    painter.setPen(QPen(color_, penWidth, Qt::SolidLine, Qt::RoundCap));
    // Inset by the pen width so the stroke is not clipped at the widget's edges.
    const QRectF area = QRectF(rect()).adjusted(penWidth, penWidth, -penWidth, -penWidth);
    // Qt measures arcs in sixteenths of a degree with positive angles counter-clockwise, so the
    // negated angle turns the arc clockwise.
    const int start = static_cast<int>(-rotation_.currentValue().toDouble() * 16);
    // 270 degrees of arc leaves a quarter gap, which makes the turning visible.
    painter.drawArc(area, start, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event)
{
    rotation_.start();
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event)
{
    rotation_.stop();
    QWidget::hideEvent(event);
}

}  // namespace tavonix::app
