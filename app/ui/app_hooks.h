#pragma once

#include <QCoroTask>
#include <QUrl>

class QWidget;

namespace tavonix::app {

class LoginController;
class VpnStatsHook;
class VpnTrayHook;

// The places where the screens hand over to services that live beside them: the window and the tray,
// Google sign-in completion, usage statistics, the update check and the system browser. Every default
// does nothing, so the screens run (and are tested) without them; the program supplies the real ones.
class AppHooks {
public:
    virtual ~AppHooks() = default;

    // Awaited once before the first screen: fixes the window's size, intercepts closing, shows it and
    // sets up the tray icon.
    virtual QCoro::Task<void> initializeWindowAndTray() { co_return; }

    // Opens an address in the system's browser; false when nothing took it.
    virtual QCoro::Task<bool> openInBrowser(QUrl address)
    {
        (void)address;
        co_return false;
    }

    // Google sign-in through the browser: listening starts with the login screen; coming back to the
    // window asks whether a pending sign-in has finished. Completion calls context.finishExternalSignIn().
    virtual void initDeepLinks(LoginController& context) { (void)context; }
    virtual void checkPendingAuth(LoginController& context) { (void)context; }
    virtual void disposeDeepLinks() {}

    // Usage statistics while the home screen is open; the VPN manager feeds its connection count.
    virtual void startStatistics() {}
    virtual void stopStatistics() {}
    virtual VpnStatsHook* vpnStats() { return nullptr; }

    // The tray menu follows the connection state.
    virtual VpnTrayHook* vpnTray() { return nullptr; }

    // The update check: at most hourly after the home screen opens, and forced by its refresh button.
    // `context` is the screen that asked (the parent of any dialog).
    virtual void checkForUpdates(QWidget* context) { (void)context; }
    virtual void forceCheckForUpdates(QWidget* context) { (void)context; }
};

}  // namespace tavonix::app
