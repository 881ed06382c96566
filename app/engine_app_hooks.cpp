/*
 * Implements the application hooks by forwarding each call to a process-wide service: the tray
 * manager, the deep-link handler, the statistics service or the update service. Only the
 * window-and-tray start and the browser opening read the engine host, passing on its window
 * manager, tray icon, data folder and URL launcher.
 */
#include "engine_app_hooks.h"

#include "account/deep_link_handler.h"
#include "desktop/system_tray_manager.h"
#include "desktop/user_temp_folder.h"
#include "ui/login_controller.h"
#include "update/update_service.h"
#include "usage/stats_service.h"

#include <QDir>
#include <QWidget>

namespace tavonix::app {

QCoro::Task<void> EngineAppHooks::initializeWindowAndTray()
{
    // The tray gets the user's temporary folder for its icon copy and endProcess as its way to
    // quit; initialization is awaited, so the caller resumes only after it finishes.
    SystemTrayManager& tray = SystemTrayManager::internal({host_.windowManager, host_.trayIcon, host_.dataDirectory,
                                                           userTemporaryFolder(), &SystemTrayManager::endProcess});
    co_await tray.initialize();
}

QCoro::Task<bool> EngineAppHooks::openInBrowser(QUrl address)
{
    co_return co_await DeepLinkHandler::openSignInPage(host_.urlLauncher, std::move(address));
}

void EngineAppHooks::initDeepLinks(LoginController& context) { DeepLinkHandler::initDeepLinks(&context); }

void EngineAppHooks::checkPendingAuth(LoginController& context) { DeepLinkHandler::checkPendingAuth(&context); }

void EngineAppHooks::disposeDeepLinks() { DeepLinkHandler::dispose(); }

void EngineAppHooks::startStatistics() { StatsService::start(); }

void EngineAppHooks::stopStatistics() { StatsService::stop(); }

VpnStatsHook* EngineAppHooks::vpnStats() { return &StatsService::instance(); }

VpnTrayHook* EngineAppHooks::vpnTray() { return SystemTrayManager::instance(); }

void EngineAppHooks::checkForUpdates(QWidget* context) { UpdateService::checkForUpdates(context); }

void EngineAppHooks::forceCheckForUpdates(QWidget* context) { UpdateService::forceCheckForUpdates(context); }

}  // namespace tavonix::app
