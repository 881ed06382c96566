#pragma once

#include "desktop/device.h"
#include "engine/plugins/screen_info.h"
#include "ui/navigator.h"
#include "ui/screen_context.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QVBoxLayout;
class QWidget;

namespace tavonix::app {

class AppHooks;

// The root of the application module: the route table, the one screen shown at a time in the window's
// content area, and the screen-information block in the log.
class MyApp : public QObject, public Navigator {
public:
    using ScreenFactory = std::function<QWidget*(const ScreenContext&)>;

    // `screenInfo` may be absent (tests); the block then reads the content area's own size. The hooks live
    // as long as the application object, which outlives every screen.
    MyApp(QWidget* contentArea, std::unique_ptr<AppHooks> hooks, QPixmap logo,
          tavonix::engine::plugins::ScreenInfo* screenInfo = nullptr);
    ~MyApp() override;

    // Writes the start lines, configures the application and shows the initial route "/".
    void start();
    // Closes the current screen and ends the deep-link subscription; nothing moves afterwards.
    void dispose();

    void replaceWith(const QString& route) override;

    DeviceType deviceType() const { return deviceType_; }
    QString currentRoute() const { return currentRoute_; }
    QWidget* currentScreen() const { return currentScreen_; }
    QStringList routes() const { return routes_.keys(); }

    static QStringList screenInfoLines(DeviceType type, const tavonix::engine::plugins::ScreenMetrics& metrics);
    // Shortest decimal form that reads back as the same number, with at least one decimal.
    static QString decimalText(double value);

private:
    void buildRoutesForDevice();
    void configureApplication();
    void printScreenInfo(const tavonix::engine::plugins::ScreenMetrics& metrics);
    tavonix::engine::plugins::ScreenMetrics currentMetrics() const;

    std::unique_ptr<AppHooks> hooks_;
    QPointer<QWidget> contentArea_;
    QVBoxLayout* layout_;
    ScreenContext context_;
    tavonix::engine::plugins::ScreenInfo* screenInfo_;
    tavonix::engine::plugins::StreamSubscription metricsSubscription_;
    DeviceType deviceType_ = DeviceType::desktop;
    QHash<QString, ScreenFactory> routes_;
    QString currentRoute_;
    QPointer<QWidget> currentScreen_;
    bool disposed_ = false;
};

}  // namespace tavonix::app
