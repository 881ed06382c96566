/*
 * Root object of the application module: it owns the hooks and the route table, shows one visible
 * screen at a time in the window's content area, and logs a block of screen metrics. The
 * constructor only prepares the layout; start builds the routes, sets the application-wide
 * palette, font and locale, logs the metrics, subscribes to their changes and then opens "/".
 * Screens navigate through replaceWith, and dispose, also run by the destructor, stops the
 * subscription, deletes the screen and ends deep links once.
 */
#include "my_app.h"

#include "common/app_log.h"
#include "desktop/screen.h"
#include "ui/app_hooks.h"
#include "ui/home_screen.h"
#include "ui/login_screen.h"
#include "ui/scroll_area_accessible.h"
#include "ui/splash_screen.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

namespace tavonix::app {

using tavonix::engine::plugins::ScreenMetrics;

// context_ takes a reference to *hooks_, so hooks_ must stay declared before context_; the layout
// is parented to the content area, which owns it.
MyApp::MyApp(QWidget* contentArea, std::unique_ptr<AppHooks> hooks, QPixmap logo,
             tavonix::engine::plugins::ScreenInfo* screenInfo)
    : hooks_(std::move(hooks)), contentArea_(contentArea),
      layout_(new QVBoxLayout(contentArea)), context_{*this, *hooks_, std::move(logo)}, screenInfo_(screenInfo)
{
    // Zero margins and spacing let the single screen fill the content area.
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

MyApp::~MyApp() { dispose(); }

void MyApp::start()
{
    AppLog::print(QStringLiteral("设备类型: ") + Device::deviceTypeString());
    AppLog::print(QStringLiteral("平台: ") + Device::platformString());
    deviceType_ = DeviceType::desktop;
    // Routes must exist before replaceWith("/") below, or the first screen would be refused as
    // unknown.
    buildRoutesForDevice();
    configureApplication();
    printScreenInfo(currentMetrics());
    if (screenInfo_) {
        // The content is laid out again whenever the window metrics change; so is the block.
        metricsSubscription_ =
            screenInfo_->subscribe([this](const ScreenMetrics& metrics) { printScreenInfo(metrics); });
    }
    replaceWith(QStringLiteral("/"));
}

void MyApp::dispose()
{
    // The flag makes a second call, such as the destructor's after an explicit dispose, do
    // nothing, and makes replaceWith refuse any later navigation.
    if (disposed_)
        return;
    disposed_ = true;
    // Cancelled first, so the metrics callback, which captures this, cannot run during teardown.
    metricsSubscription_.cancel();
    delete currentScreen_;  // its timers and managers stop while the hooks they call still exist
    context_.hooks.disposeDeepLinks();
}

void MyApp::buildRoutesForDevice()
{
    routes_.clear();
    routes_.insert(QStringLiteral("/"), [](const ScreenContext& context) { return new SplashScreen(context); });
    routes_.insert(QStringLiteral("/login"), [](const ScreenContext& context) { return new LoginScreen(context); });
    routes_.insert(QStringLiteral("/home"), [](const ScreenContext& context) { return new HomeScreen(context); });
    AppLog::print(QStringLiteral("路由配置: 手机界面"));
}

void MyApp::configureApplication()
{
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavonix"));
    ScrollAreaAccessible::install();  // before the first scroll area is read by a screen reader
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::WindowText, theme::kText);
    palette.setColor(QPalette::Text, theme::kText);
    palette.setColor(QPalette::ButtonText, theme::kText);
    palette.setColor(QPalette::Button, theme::kPage);
    palette.setColor(QPalette::Highlight, theme::kPrimary);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, theme::kMutedText);
    QApplication::setPalette(palette);

    // Chinese texts need a CJK face; the list falls back in order when one is missing.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei"), font.family()});
    QApplication::setFont(font);
}

void MyApp::replaceWith(const QString& route)
{
    // After dispose, or once the content area is destroyed and the guarded pointer has become
    // null, navigation is ignored.
    if (disposed_ || !contentArea_)
        return;
    const auto factory = routes_.constFind(route);
    // An unknown route is only logged; the current screen stays.
    if (factory == routes_.constEnd()) {
        AppLog::print(QStringLiteral("未知路由: ") + route);
        return;
    }
    if (currentScreen_) {
        // The screen left may still be inside one of its own callbacks: it goes once control is back
        // in the event loop.
        layout_->removeWidget(currentScreen_);
        currentScreen_->hide();
        currentScreen_->deleteLater();
    }
    // The factory receives the shared context, through which every screen reaches this navigator,
    // the hooks and the logo.
    currentRoute_ = route;
    currentScreen_ = (*factory)(context_);
    layout_->addWidget(currentScreen_);
    currentScreen_->show();
}

ScreenMetrics MyApp::currentMetrics() const
{
    // With no screen information, the content area's own size and pixel ratio are used; if the
    // area is gone too, default metrics are returned.
    if (screenInfo_)
        return screenInfo_->metrics();
    ScreenMetrics metrics;
    if (contentArea_) {
        metrics.logicalSize = QSizeF(contentArea_->size());
        metrics.devicePixelRatio = contentArea_->devicePixelRatioF();
    }
    return metrics;
}

void MyApp::printScreenInfo(const ScreenMetrics& metrics)
{
    deviceType_ = DeviceType::desktop;
    for (const QString& line : screenInfoLines(deviceType_, metrics))
        AppLog::print(line);
}

QStringList MyApp::screenInfoLines(DeviceType type, const ScreenMetrics& metrics)
{
    const Screen screen(metrics);
    const auto oneDecimal = [](double value) { return QString::number(value, 'f', 1); };
    return {
        QStringLiteral("──── 屏幕信息 ────"),
        QStringLiteral("设备类型: ") + deviceTypeName(type),
        QStringLiteral("屏幕尺寸: ") + oneDecimal(screen.getWidth()) + QStringLiteral(" x ")
            + oneDecimal(screen.getHeight()) + QStringLiteral(" dp"),
        QStringLiteral("屏幕方向: ") + (screen.isLandscape() ? QStringLiteral("横屏") : QStringLiteral("竖屏")),
        QStringLiteral("设备像素比: ") + decimalText(screen.getDevicePixelRatio()),
        QStringLiteral("状态栏高度: ") + decimalText(screen.getStatusBarHeight()) + QStringLiteral(" dp"),
        QStringLiteral("底部安全区域: ") + decimalText(screen.getBottomPadding()) + QStringLiteral(" dp"),
        QStringLiteral("是否平板尺寸: ") + (screen.isTabletSize() ? QStringLiteral("true") : QStringLiteral("false")),
        QStringLiteral("是否TV设备: false"),
        QStringLiteral("━━━━━━━━━━━━━━━━"),
    };
}

QString MyApp::decimalText(double value)
{
    // Shortest round-trip text, with ".0" added when it has no point, exponent or letter n: 2
    // becomes "2.0", 1.25 stays "1.25", 1e+20 stays as is, and "nan" and "inf" both contain n, so
    // they get no suffix.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

}  // namespace tavonix::app
