/*
 * Screen holds its own copy of the ScreenMetrics it was built from, so its readings do not follow
 * later changes to the window.
 */
#pragma once

#include "engine/plugins/screen_metrics.h"

#include <QSizeF>

namespace tavonix::app {

// Readings of the window metrics the screens are drawn in (logical pixels).
class Screen {
public:
    explicit Screen(const tavonix::engine::plugins::ScreenMetrics& metrics) : metrics_(metrics) {}

    double getWidth() const { return metrics_.logicalSize.width(); }
    double getHeight() const { return metrics_.logicalSize.height(); }
    QSizeF getSize() const { return metrics_.logicalSize; }
    // A square window is not landscape, since the width must strictly exceed the height.
    bool isLandscape() const { return getWidth() > getHeight(); }
    double getDevicePixelRatio() const { return metrics_.devicePixelRatio; }
    // The top and bottom insets are reported as status-bar height and bottom padding.
    double getStatusBarHeight() const { return metrics_.topInset; }
    double getBottomPadding() const { return metrics_.bottomInset; }
    bool isTabletSize() const;

private:
    tavonix::engine::plugins::ScreenMetrics metrics_;
};

}  // namespace tavonix::app
