#pragma once

#include <QSizeF>

namespace tavonix::engine::plugins {

// Metrics of the area where the application module draws (the main window's content).
struct ScreenMetrics {
    QSizeF logicalSize;             // logical pixels
    double devicePixelRatio = 1.0;  // physical pixels per logical pixel
    double topInset = 0.0;          // area covered by system bars; none on the desktop
    double bottomInset = 0.0;

    bool operator==(const ScreenMetrics&) const = default;
};

}  // namespace tavonix::engine::plugins
