#pragma once

#include "plugins/screen_metrics.h"
#include "plugins/stream_subscription.h"

#include <functional>

namespace tavonix::engine::plugins {

// The current metrics of the module's drawing area. GUI thread only.
class ScreenInfo {
public:
    using MetricsHandler = std::function<void(const ScreenMetrics&)>;

    virtual ~ScreenInfo() = default;

    virtual ScreenMetrics metrics() const = 0;
    // Called with the new metrics whenever the size or the pixel ratio changes.
    virtual StreamSubscription subscribe(MetricsHandler onChange) = 0;
};

}  // namespace tavonix::engine::plugins
