/*
 * Makes the screens' icons from painting functions. Each public factory wraps a lambda in an icon
 * engine that runs it on demand, into the requested rectangle, for whatever size the icon is drawn
 * at. Every figure is measured in fractions of the rectangle's width, so it scales with the icon.
 * Most icons take their colour from the caller; the Google letter and the coin use fixed colours.
 */
#include "ui/painted_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace tavonix::app {

namespace {

using Drawing = std::function<void(QPainter&, const QRectF&)>;

// Draws the icon afresh for every size and pixel ratio it is asked for.
class DrawnIconEngine : public QIconEngine {
public:
    explicit DrawnIconEngine(Drawing drawing) : drawing_(std::move(drawing)) {}

    // Mode and state are ignored, so one drawing serves normal, disabled and selected icons alike.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        // Saving and restoring keeps the pen, brush and font a drawing sets from leaking into the
        // caller's painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        drawing_(*painter, QRectF(rect));
        painter->restore();
    }
    // The copy shares nothing but the function object, which carries its captured colour with it.
    QIconEngine* clone() const override { return new DrawnIconEngine(drawing_); }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // A transparent pixmap of exactly the requested size, with the drawing filling it.
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return image;
    }

private:
    Drawing drawing_;
};

// QIcon takes ownership of the engine.
QIcon drawn(Drawing drawing) { return QIcon(new DrawnIconEngine(std::move(drawing))); }

QPen strokeOf(const QColor& color, const QRectF& area)
{
    // The stroke is a twelfth of the width with a floor of 1.5: a 24-pixel icon gets 2.0, a
    // 16-pixel one 1.5 instead of 1.33.
    return QPen(color, std::max(1.5, area.width() / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

}  // namespace

QIcon PaintedIcon::person(const QColor& color)
{
    return drawn([color](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const qreal w = r.width();
        // The head is 0.36 wide starting at 0.32, so it is centred at 0.5 and spans 0.1 to 0.46
        // down.
        p.drawEllipse(QRectF(r.left() + w * 0.32, r.top() + w * 0.1, w * 0.36, w * 0.36));
        QPainterPath body;
        body.moveTo(r.left() + w * 0.12, r.bottom() - w * 0.08);
        // Both control points sit halfway down, which bulges the shoulders up into a rounded bust;
        // closing the path draws the flat base.
        body.cubicTo(r.left() + w * 0.12, r.top() + w * 0.5, r.right() - w * 0.12, r.top() + w * 0.5,
                     r.right() - w * 0.12, r.bottom() - w * 0.08);
        body.closeSubpath();
        p.drawPath(body);
    });
}

QIcon PaintedIcon::lock(const QColor& color)
{
    return drawn([color](QPainter& p, const QRectF& r) {
        const qreal w = r.width();
        p.setPen(strokeOf(color, r));
        p.setBrush(Qt::NoBrush);
        // Arc angles are in sixteenths of a degree, so 0 to 180×16 is the top half of the ellipse:
        // the shackle. Its centre height, 0.325, is where the two legs start.
        p.drawArc(QRectF(r.left() + w * 0.3, r.top() + w * 0.1, w * 0.4, w * 0.45), 0, 180 * 16);
        p.drawLine(QPointF(r.left() + w * 0.3, r.top() + w * 0.32), QPointF(r.left() + w * 0.3, r.top() + w * 0.45));
        p.drawLine(QPointF(r.right() - w * 0.3, r.top() + w * 0.32), QPointF(r.right() - w * 0.3, r.top() + w * 0.45));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The body starts at 0.45, where the shackle's legs end.
        p.drawRoundedRect(QRectF(r.left() + w * 0.18, r.top() + w * 0.45, w * 0.64, w * 0.45), w * 0.08, w * 0.08);
    });
}

QIcon PaintedIcon::googleLetter()
{
    return drawn([](QPainter& p, const QRectF& r) {
        QFont font = p.font();
        font.setBold(true);
        // The pixel size is truncated, so a 16-pixel icon gets a 14-pixel letter.
        font.setPixelSize(static_cast<int>(r.height() * 0.9));
        p.setFont(font);
        p.setPen(QColor(0x42, 0x85, 0xF4));
        p.drawText(r, Qt::AlignCenter, QStringLiteral("G"));
    });
}

QIcon PaintedIcon::refresh(const QColor& color)
{
    return drawn([color](QPainter& p, const QRectF& r) {
        const qreal w = r.width();
        const QRectF ring = r.adjusted(w * 0.18, w * 0.18, -w * 0.18, -w * 0.18);
        p.setPen(strokeOf(color, r));
        // The arc starts at 60° and runs 290°, leaving a 70° gap at the upper right for the
        // arrowhead.
        p.drawArc(ring, 60 * 16, 290 * 16);
        // This is the arc's start point: cos 60° puts it half the radius right of centre, and 1 −
        // sin 60° ≈ 0.134 of the radius is about 0.07 of the height below the top.
        const QPointF tip(ring.center().x() + ring.width() / 2 * 0.5, ring.top() + ring.height() * 0.07);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath head;
        head.moveTo(tip + QPointF(w * 0.16, -w * 0.1));
        head.lineTo(tip + QPointF(w * 0.16, w * 0.2));
        head.lineTo(tip + QPointF(-w * 0.12, w * 0.08));
        head.closeSubpath();
        p.drawPath(head);
    });
}

QIcon PaintedIcon::logout(const QColor& color)
{
    return drawn([color](QPainter& p, const QRectF& r) {
        const qreal w = r.width();
        p.setPen(strokeOf(color, r));
        QPainterPath door;
        // Three sides of a door, open on the right where the arrow leaves.
        door.moveTo(r.left() + w * 0.5, r.top() + w * 0.15);
        door.lineTo(r.left() + w * 0.18, r.top() + w * 0.15);
        door.lineTo(r.left() + w * 0.18, r.bottom() - w * 0.15);
        door.lineTo(r.left() + w * 0.5, r.bottom() - w * 0.15);
        p.drawPath(door);
        const qreal midY = r.center().y();
        // The shaft runs from 0.4 to 0.88 of the width at mid height, and the two strokes after it
        // form the head at its right end.
        p.drawLine(QPointF(r.left() + w * 0.4, midY), QPointF(r.right() - w * 0.12, midY));
        p.drawLine(QPointF(r.right() - w * 0.12, midY), QPointF(r.right() - w * 0.28, midY - w * 0.16));
        p.drawLine(QPointF(r.right() - w * 0.12, midY), QPointF(r.right() - w * 0.28, midY + w * 0.16));
    });
}

// Two stacked server units, each with its status light.
QIcon PaintedIcon::servers(const QColor& color)
{
    return drawn([color](QPainter& p, const QRectF& r) {
        const qreal w = r.width();
        p.setPen(strokeOf(color, r));
        p.setBrush(Qt::NoBrush);
        const qreal unitHeight = w * 0.26;
        // Units are 0.26 high at 0.19 and 0.55, so they span 0.19–0.45 and 0.55–0.81, with a 0.1
        // gap and equal margins above and below.
        for (const qreal top : {w * 0.19, w * 0.55}) {
            const QRectF unit(r.left() + w * 0.14, r.top() + top, w * 0.72, unitHeight);
            p.drawRoundedRect(unit, w * 0.06, w * 0.06);
            // The pen is saved around the filled light so the next unit's outline still uses the
            // stroke.
            p.save();
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(QPointF(unit.left() + w * 0.16, unit.center().y()), w * 0.045, w * 0.045);
            p.restore();
        }
    });
}

// An arrow up beside an arrow down: traffic going both ways.
QIcon PaintedIcon::connections(const QColor& color)
{
    return drawn([color](QPainter& p, const QRectF& r) {
        const qreal w = r.width();
        p.setPen(strokeOf(color, r));
        const qreal top = r.top() + w * 0.18;
        const qreal bottom = r.bottom() - w * 0.18;
        const qreal head = w * 0.15;
        // The arrows stand at 0.34 and 0.66 of the width, mirrored about the centre.
        const qreal up = r.left() + w * 0.34;
        p.drawLine(QPointF(up, bottom), QPointF(up, top));
        p.drawLine(QPointF(up, top), QPointF(up - head, top + head));
        p.drawLine(QPointF(up, top), QPointF(up + head, top + head));
        const qreal down = r.right() - w * 0.34;
        p.drawLine(QPointF(down, top), QPointF(down, bottom));
        p.drawLine(QPointF(down, bottom), QPointF(down - head, bottom - head));
        p.drawLine(QPointF(down, bottom), QPointF(down + head, bottom - head));
    });
}

QIcon PaintedIcon::coin()
{
    return drawn([](QPainter& p, const QRectF& r) {
        const qreal w = r.width();
        // The coin ignores any theme colour: a darker gold rim around a gold face.
        p.setPen(QPen(QColor(0xC9, 0x8A, 0x00), w / 12.0));
        p.setBrush(QColor(0xF5, 0xB7, 0x00));
        p.drawEllipse(r.adjusted(w * 0.1, w * 0.1, -w * 0.1, -w * 0.1));
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(static_cast<int>(w * 0.5));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("$"));
    });
}

QIcon PaintedIcon::warning(const QColor& color)
{
    return drawn([color](QPainter& p, const QRectF& r) {
        const qreal w = r.width();
        QPainterPath triangle;
        triangle.moveTo(r.center().x(), r.top() + w * 0.1);
        triangle.lineTo(r.right() - w * 0.06, r.bottom() - w * 0.12);
        triangle.lineTo(r.left() + w * 0.06, r.bottom() - w * 0.12);
        triangle.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(triangle);
        // A white pen, a tenth of the width, with round caps.
        p.setPen(QPen(Qt::white, w / 10.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(r.center().x(), r.top() + w * 0.4), QPointF(r.center().x(), r.top() + w * 0.62));
        // With a round-capped pen, the point draws as a dot as wide as the pen: the mark under the
        // bar.
        p.drawPoint(QPointF(r.center().x(), r.top() + w * 0.76));
    });
}

}  // namespace tavonix::app
