/*
 * Reports the content widget's size and pixel ratio through an event filter. Resize and
 * screen-change events cause a fresh reading, and subscribers hear of it only when it differs from
 * the last reported metrics.
 */
#include "plugins/qt_screen_info.h"

#include <QEvent>

namespace tavonix::engine::plugins {

QtScreenInfo::QtScreenInfo(QWidget* contentArea) : contentArea_(contentArea)
{
    contentArea_->installEventFilter(this);
    // Seeds the baseline so that a resize which changes nothing is not reported.
    lastReported_ = metrics();
}

QtScreenInfo::~QtScreenInfo()
{
    if (contentArea_)
        contentArea_->removeEventFilter(this);
}

ScreenMetrics QtScreenInfo::metrics() const
{
    // Once the widget is destroyed the QPointer reads null, and the last reported metrics are
    // returned.
    if (!contentArea_)
        return lastReported_;
    return {QSizeF(contentArea_->size()), contentArea_->devicePixelRatioF(), 0.0, 0.0};
}

StreamSubscription QtScreenInfo::subscribe(MetricsHandler onChange) { return handlers_.add(std::move(onChange)); }

bool QtScreenInfo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == contentArea_ && (event->type() == QEvent::Resize || event->type() == QEvent::ScreenChangeInternal))
        reportIfChanged();
    // Returning false lets the widget handle every event as usual.
    return false;
}

void QtScreenInfo::reportIfChanged()
{
    const ScreenMetrics current = metrics();
    if (current == lastReported_)
        return;
    lastReported_ = current;
    handlers_.notify(current);
}

}  // namespace tavonix::engine::plugins
