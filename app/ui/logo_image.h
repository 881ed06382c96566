#pragma once

#include <QLabel>
#include <QPixmap>

namespace tavonix::app {

// The application logo at a given size, cropped to fill and with rounded corners. Without the image
// asset it paints a blue rounded square with the initial, so a screen never shows a hole.
class LogoImage : public QLabel {
public:
    LogoImage(const QPixmap& source, int size, int radius, QWidget* parent = nullptr);

    static QPixmap rounded(const QPixmap& source, int size, int radius, qreal pixelRatio);
};

}  // namespace tavonix::app
