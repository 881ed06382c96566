/*
 * Draws a checkable button as a label with a rounded track and a knob, all in white tones over
 * whatever lies behind it. The constructor registers the accessibility factory before the switch
 * can be queried, sizeHint reserves room for text and track, and paintEvent places both from the
 * current size and checked state.
 */
#include "ui/toggle_switch.h"

#include "ui/theme.h"
#include "ui/toggle_switch_accessible.h"

#include <QPainter>

#include <algorithm>

namespace tavonix::app {

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : QAbstractButton(parent), accent_(theme::kPrimary)
{
    ToggleSwitchAccessible::install();  // before assistive technology first asks for this switch
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The text width plus the gap, the track and 2 pixels; e.g. text 40 pixels wide gives 40 + 6 +
    // 30 + 2 = 78.
    return {metrics.horizontalAdvance(text()) + kGap + kTrackWidth + 2, std::max(metrics.height(), kTrackHeight) + 4};
}

void ToggleSwitch::setAccent(const QColor& accent)
{
    accent_ = accent;
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track sits 1 pixel from the right edge, centred vertically; the label gets everything to
    // its left minus the gap.
    const QRectF track(width() - kTrackWidth - 1, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    const QRectF label(0, 0, track.left() - kGap, height());

    painter.setPen(isEnabled() ? Qt::white : QColor(255, 255, 255, 120));
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignRight, text());

    painter.setPen(QPen(QColor(255, 255, 255, 200), 1));
    painter.setBrush(isChecked() ? QColor(255, 255, 255, 230) : QColor(255, 255, 255, 50));
    painter.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);

    // The knob is 12 pixels across with a 2-pixel inset; in a 78-pixel-wide switch the track runs
    // from 47 to 77, so the knob's left is 63 when on and 49 when off.
    const qreal knob = kTrackHeight - 4;
    const qreal knobLeft = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? accent_ : QColor(Qt::white));
    painter.drawEllipse(QRectF(knobLeft, track.top() + 2, knob, knob));
    // The dotted focus ring is drawn 2 pixels outside the track.
    if (hasFocus()) {
        painter.setPen(QPen(QColor(255, 255, 255, 160), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), kTrackHeight / 2.0 + 2, kTrackHeight / 2.0 + 2);
    }
}

}  // namespace tavonix::app
