/*
 * Paints the connection card's indicator in three layers: a faint full circle, a pulsing circle
 * sized and faded by the animation value, and a white disc. The disc holds the shield or, while
 * busy, a centred spinner child. setState() chooses what is drawn and sets the accessible name;
 * setAnimationValue() drives the pulse.
 */
#include "ui/pulse_indicator.h"

#include "ui/accessible_text.h"
#include "ui/busy_spinner.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace tavonix::app {

PulseIndicator::PulseIndicator(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kDiameter, kDiameter);
    spinner_ = new BusySpinner(36, theme::kPrimary, this);
    // The spinner is centred using its own size, so it sits in the middle of the disc.
    spinner_->move((kDiameter - spinner_->width()) / 2, (kDiameter - spinner_->height()) / 2);
    // Hidden until setState() reports busy.
    spinner_->hide();
}

void PulseIndicator::setState(bool connected, bool busy)
{
    connected_ = connected;
    busy_ = busy;
    spinner_->setVisible(busy);
    // Busy takes precedence over connected, both for the name and for the drawing.
    setAccessibleNameIfChanged(this, busy        ? QStringLiteral("处理中")
                                     : connected ? QStringLiteral("已连接")
                                                 : QStringLiteral("未连接"));
    update();
}

void PulseIndicator::setAnimationValue(double value)
{
    // The value is always stored but repaints happen only while the pulse is drawn. An idle
    // indicator is not redrawn on every animation tick, yet it resumes from the latest value.
    value_ = value;
    if (connected_ || busy_)
        update();
}

void PulseIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(kDiameter / 2.0, kDiameter / 2.0);

    // Alpha 50 of 255 gives the faint full-size circle.
    painter.setBrush(QColor(255, 255, 255, 50));
    painter.drawEllipse(centre, kDiameter / 2.0, kDiameter / 2.0);

    if (connected_ || busy_) {
        // At value 0 the pulse is 72 across at opacity 0.2; at 1 it is 120 across at 0.1. Since
        // the disc is 90 across, the pulse only shows around it above value 0.375.
        const double radius = pulseDiameter(value_) / 2.0;
        QColor pulse(Qt::white);
        pulse.setAlphaF(static_cast<float>(pulseOpacity(value_)));
        painter.setBrush(pulse);
        painter.drawEllipse(centre, radius, radius);
    }

    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, kDiscDiameter / 2.0, kDiscDiameter / 2.0);
    // The shield's 44×48 box is centred, spanning 38–82 across and 36–84 down. It is skipped while
    // busy so the spinner shows alone.
    if (!busy_)
        paintShield(painter, QRectF(centre.x() - 22, centre.y() - 24, 44, 48));
}

void PulseIndicator::paintShield(QPainter& painter, const QRectF& area) const
{
    QPainterPath shield;
    shield.moveTo(area.center().x(), area.top());
    shield.lineTo(area.right(), area.top() + area.height() * 0.18);
    shield.cubicTo(area.right(), area.top() + area.height() * 0.62, area.center().x() + area.width() * 0.2,
                   area.bottom() - area.height() * 0.1, area.center().x(), area.bottom());
    shield.cubicTo(area.center().x() - area.width() * 0.2, area.bottom() - area.height() * 0.1, area.left(),
                   area.top() + area.height() * 0.62, area.left(), area.top() + area.height() * 0.18);
    shield.closeSubpath();
    // Connected draws a filled green shield with a white tick; otherwise only a blue outline is
    // drawn.
    if (connected_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::kConnected);
        painter.drawPath(shield);
        painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(area.left() + area.width() * 0.3, area.center().y());
        tick.lineTo(area.left() + area.width() * 0.46, area.center().y() + area.height() * 0.14);
        tick.lineTo(area.right() - area.width() * 0.26, area.center().y() - area.height() * 0.12);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    } else {
        painter.setPen(QPen(theme::kPrimary, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shield);
    }
}

}  // namespace tavonix::app
