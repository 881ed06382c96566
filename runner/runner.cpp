#include "runner.h"

#include "app_module.h"
#include "bridge/platform/local_time_text.h"
#include "engine/engine_host.h"
#include "engine/linked_messenger.h"
#include "engine/plugins/qt_deep_links.h"
#include "engine/plugins/qt_screen_info.h"
#include "engine/plugins/qt_tray_icon.h"
#include "engine/plugins/qt_url_launcher.h"
#include "engine/plugins/qt_window_manager.h"
#include "log_file.h"
#include "main_window.h"
#include "native_bridge.h"
#include "session_end_watch.h"
#include "single_instance.h"

#include <QApplication>
#include <QIcon>

#include <iostream>
#include <memory>

namespace tavonix::runner {

namespace {

constexpr const char* kWindowTitle = "Tavonix";
constexpr QPoint kWindowOrigin{10, 10};
constexpr QSize kWindowSize{350, 530};

}  // namespace

Runner::Runner(LogFile& log, QDir dataDirectory, QStringList entryArguments)
    : log_(log), dataDirectory_(std::move(dataDirectory)), entryArguments_(std::move(entryArguments))
{}

int Runner::fail(const QString& line) const
{
    log_.reportFailure(line.toStdString());
    return 1;
}

int Runner::run(SingleInstance& instance)
{
    // The module's end and the native end: the statistics push shares its channel name with the calls
    // the module makes, so each side needs handlers of its own.
    engine::LinkedMessenger moduleMessenger;
    engine::LinkedMessenger nativeMessenger;
    engine::LinkedMessenger::link(moduleMessenger, nativeMessenger);
    MainWindow window;
    if (!window.createWindow(QLatin1String(kWindowTitle), kWindowOrigin, kWindowSize))
        return fail(QStringLiteral("无法创建主窗口"));
    window.setWindowIcon(QIcon(dataDirectory_.filePath(QStringLiteral("assets/images/windows/icon.png"))));
    window.setQuitOnClose(true);

    // Registered in the order the module expects them: deep links, screen information, tray icon,
    // URL launcher, window management.
    engine::plugins::QtDeepLinks deepLinks(entryArguments_);
    engine::plugins::QtScreenInfo screenInfo(window.contentArea());
    engine::plugins::QtTrayIcon trayIcon;
    engine::plugins::QtUrlLauncher urlLauncher;
    engine::plugins::QtWindowManager windowManager(&window);

    instance.onLink = [&deepLinks](const QString& link) { deepLinks.deliver(link); };
    instance.onShowRequest = [&windowManager] {
        windowManager.show();
        windowManager.focus();
    };
    // Ends the loop like closing the window does, so the teardown below restores proxy and DNS.
    instance.onQuitRequest = [] { QCoreApplication::exit(0); };

    window.attachBridge(std::make_unique<NativeBridge>(nativeMessenger, log_.lineSink()));

    AppModule module(dataDirectory_.filePath(QStringLiteral("app.so")));
    QString error;
    if (!module.load(error))
        return fail(error);
    engine::EngineHost host{moduleMessenger, deepLinks,       screenInfo,           trayIcon,      urlLauncher,
                            windowManager,   entryArguments_, window.contentArea(), dataDirectory_};
    if (const int status = module.start(host); status != 0)
        return fail(QStringLiteral("应用模块启动失败，返回值: %1").arg(status));

    // Logout, shutdown or a kill from outside take the same way out as the program's own quit: the
    // system must not keep pointing at a local proxy that is about to vanish.
    SessionEndWatch sessionEnd([&window](const std::string& reason) {
        std::cout << "[" << bridge::currentLocalTimeText() << "] 收到结束请求 (" << reason << ")，正在按退出流程结束"
                  << std::endl;
        window.shutDownBridge();
        QCoreApplication::exit(0);
    });

    window.show();
    const int exitCode = QApplication::exec();
    instance.onLink = nullptr;
    instance.onShowRequest = nullptr;
    instance.onQuitRequest = nullptr;
    window.releaseContent();
    std::cout << "事件循环已结束，退出代码: " << exitCode << std::endl;
    return exitCode;
}

}  // namespace tavonix::runner
