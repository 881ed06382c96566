#pragma once

#include "engine/engine_host.h"
#include "ui/app_hooks.h"

namespace tavonix::app {

// The hooks as the program provides them: the window and the tray through the tray manager, Google
// sign-in completion through the deep-link handler, the usage statistics and the update check.
class EngineAppHooks : public AppHooks {
public:
    explicit EngineAppHooks(tavonix::engine::EngineHost& host) : host_(host) {}

    QCoro::Task<void> initializeWindowAndTray() override;
    QCoro::Task<bool> openInBrowser(QUrl address) override;

    void initDeepLinks(LoginController& context) override;
    void checkPendingAuth(LoginController& context) override;
    void disposeDeepLinks() override;

    void startStatistics() override;
    void stopStatistics() override;
    VpnStatsHook* vpnStats() override;
    VpnTrayHook* vpnTray() override;

    void checkForUpdates(QWidget* context) override;
    void forceCheckForUpdates(QWidget* context) override;

private:
    tavonix::engine::EngineHost& host_;
};

}  // namespace tavonix::app
