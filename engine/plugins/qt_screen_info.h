/*
 * Declares the screen-info plug-in that watches one widget and keeps the last reported metrics, so
 * repeated events are passed on only when size or ratio changed.
 */
#pragma once

#include "plugins/handler_list.h"
#include "plugins/screen_info.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tavonix::engine::plugins {

// The screen-information plug-in over the widget where the module draws.
class QtScreenInfo : public QObject, public ScreenInfo {
public:
    explicit QtScreenInfo(QWidget* contentArea);
    ~QtScreenInfo() override;

    ScreenMetrics metrics() const override;
    StreamSubscription subscribe(MetricsHandler onChange) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reportIfChanged();

    // A QPointer, so a widget destroyed first leaves null here rather than a dangling pointer.
    QPointer<QWidget> contentArea_;
    ScreenMetrics lastReported_;
    HandlerList<ScreenMetrics> handlers_;
};

}  // namespace tavonix::engine::plugins
