#include "account/deep_link_handler.h"
#include "connection/vpn_native_calls.h"
#include "desktop/system_tray_manager.h"
#include "engine/engine_host.h"
#include "engine_app_hooks.h"
#include "my_app.h"
#include "traffic/stats_method_channel.h"
#include "ui/sign_in_completion_view.h"
#include "update/update_service.h"
#ifdef TAVONIX_WITH_TEST_CONTROL
#include "test_control.h"
#endif

#include <QCoroTask>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <QtGlobal>

#include <memory>

namespace tavonix::app {
namespace {

// The start sequence: the window (and tray) first, then the root object with its initial route.
QCoro::Task<void> startApplication(tavonix::engine::EngineHost& host)
{
    auto hooks = std::make_unique<EngineAppHooks>(host);
    co_await hooks->initializeWindowAndTray();

    const QPointer<QWidget> contentArea(host.contentArea);
    if (!contentArea)
        co_return;
    const QPixmap logo(host.dataDirectory.filePath(QStringLiteral("assets/images/logo.png")));
    // The root object lives as long as the window's content, that is for the whole process.
    auto* app = new MyApp(contentArea.data(), std::move(hooks), logo, &host.screenInfo);
    QObject::connect(contentArea.data(), &QObject::destroyed, app, [app] { delete app; });
    app->start();
}

}  // namespace

// Attaches the module to the native side and starts the application in the event loop.
int moduleMain(tavonix::engine::EngineHost& host)
{
    VpnNativeCalls::attachChannel(host.messenger);
    StatsMethodChannel::attachChannel(host.messenger);
    UpdateService::attachUrlLauncher(host.urlLauncher);
    DeepLinkHandler::attach(host.deepLinks, signInCompletionView(host.contentArea));
#ifdef TAVONIX_WITH_TEST_CONTROL
    TestControl::serveWhenAsked();
#endif
    startApplication(host);  // runs on in the event loop; the entry must not block
    return 0;
}

}  // namespace tavonix::app

extern "C" Q_DECL_EXPORT int tavonixAppMain(tavonix::engine::EngineHost& host)
{
    return tavonix::app::moduleMain(host);
}
