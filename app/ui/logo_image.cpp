/*
 * Renders the logo as a square pixmap with rounded corners, at the screen's pixel ratio, falling
 * back to a painted initial when the source pixmap is null.
 */
#include "ui/logo_image.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace tavonix::app {

LogoImage::LogoImage(const QPixmap& source, int size, int radius, QWidget* parent) : QLabel(parent)
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Tavonix"));
    setPixmap(rounded(source, size, radius, devicePixelRatioF()));
}

QPixmap LogoImage::rounded(const QPixmap& source, int size, int radius, qreal pixelRatio)
{
    // The backing store is in device pixels while painting stays in logical units: size 48 at
    // ratio 2 gives a 96×96 pixmap that lays out as 48×48.
    QPixmap result(QSize(size, size) * pixelRatio);
    result.setDevicePixelRatio(pixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    painter.setClipPath(clip);
    if (source.isNull()) {
        painter.fillRect(QRectF(0, 0, size, size), theme::kPrimary);
        QFont font = painter.font();
        font.setBold(true);
        // The letter's pixel size is half the square, 24 for a 48 logo.
        font.setPixelSize(size / 2);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("T"));
    } else {
        // Expanding keeps the aspect ratio but covers the whole square, so one side overhangs.
        const QPixmap filled =
            source.scaled(QSize(size, size) * pixelRatio, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const int side = qRound(size * pixelRatio);
        // The crop is centred on the overhang. A 200×100 source at size 48, ratio 2, scales to
        // 192×96; side is 96, so the crop starts at x 48, y 0.
        const QRect crop((filled.width() - side) / 2, (filled.height() - side) / 2, side, side);
        QPixmap cropped = filled.copy(crop);
        // Without this ratio the cropped pixmap would paint at twice its logical size.
        cropped.setDevicePixelRatio(pixelRatio);
        painter.drawPixmap(0, 0, cropped);
    }
    return result;
}

}  // namespace tavonix::app
