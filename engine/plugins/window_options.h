#pragma once

#include <QSize>
#include <QString>

#include <optional>

namespace tavonix::engine::plugins {

// Placement of the main window for WindowManager::waitUntilReadyToShow. Unset fields keep what
// the window has.
struct WindowOptions {
    std::optional<QSize> size;  // logical pixels of the content
    std::optional<QSize> minimumSize;
    std::optional<QSize> maximumSize;
    bool center = false;  // centred on the screen that holds the window
    // Accepted for callers that ask for it; the content paints its own background, so the
    // window stays opaque.
    bool backgroundTransparent = false;
    std::optional<QString> title;
};

}  // namespace tavonix::engine::plugins
