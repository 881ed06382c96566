#pragma once

#include "connection/proxy_mode_setting.h"
#include "connection/vpn_tray_hook.h"
#include "engine/plugins/tray_icon_listener.h"
#include "engine/plugins/tray_menu_item.h"
#include "engine/plugins/window_listener.h"

#include <QCoroTask>
#include <QDir>
#include <QMetaObject>
#include <QString>

#include <functional>

namespace tavonix::engine::plugins {
class TrayIcon;
class WindowManager;
}  // namespace tavonix::engine::plugins

namespace tavonix::app {

// The client lives in the notification area: the window has a fixed size and only hides when closed,
// and the tray icon's menu opens the window, connects or disconnects, and quits. The menu follows the
// connection state the VPN manager reports.
class SystemTrayManager : public tavonix::engine::plugins::WindowListener,
                          public tavonix::engine::plugins::TrayIconListener,
                          public VpnTrayHook {
public:
    struct Environment {
        tavonix::engine::plugins::WindowManager& window;
        tavonix::engine::plugins::TrayIcon& tray;
        QDir assetDirectory;         // holds "assets/images/windows/icon.ico"
        QString temporaryDirectory;  // a folder of the user's own for temporary files (userTemporaryFolder)
        std::function<void(int status)> exitProcess;  // ends the program with `status`
        // Puts text on the clipboard (the system's, unless a test records it).
        std::function<void(const QString& text)> copyToClipboard = &SystemTrayManager::copyToSystemClipboard;
    };

    static constexpr const char* kTempFolder = "tavonix_temp";
    static constexpr const char* kIconFile = "app_icon.ico";

    // The program's one instance, made on the first call; later calls return it unchanged.
    static SystemTrayManager& internal(Environment environment);
    static SystemTrayManager* instance();
    // Ends the program's event loop with `status`, after which the program tears down and exits: what
    // the program's quit uses.
    static void endProcess(int status);
    static void copyToSystemClipboard(const QString& text);

    explicit SystemTrayManager(Environment environment);
    ~SystemTrayManager() override;

    QCoro::Task<void> initialize();
    void setVpnStatus(bool connected) override;
    void showConnectionSummary(const QString& summary) override;
    void notify(const QString& title, const QString& text) override;
    void onWindowClose() override;
    void onTrayIconEvent(const QString& eventName) override;

    QCoro::Task<QString> extractIconToTempDirectory();
    tavonix::engine::plugins::TrayMenu createMenu();
    QCoro::Task<void> toggleVpn();
    QCoro::Task<void> loadProxyMode();
    QCoro::Task<void> setProxyMode(ProxyModeSetting::Mode mode);

    // Runs the menu entry with this label as if the user had picked it; false when it is absent or
    // disabled. For the test builds' remote control (TestControl) and for tests.
    bool pickMenuEntry(const QString& label);

    bool isInitialized() const { return isInitialized_; }
    bool isVpnConnected() const { return isVpnConnected_; }
    bool startsAtLogin() const { return startAtLogin_; }
    bool restoresProxyByItself() const { return proxyGuard_; }
    ProxyModeSetting::Mode proxyMode() const { return proxyMode_; }

private:
    QCoro::Task<void> initSystemTray();
    QCoro::Task<void> updateTrayContextMenu();
    void showWindow();
    QCoro::Task<void> quitApp();
    QCoro::Task<void> loadStartAtLogin();
    QCoro::Task<void> toggleStartAtLogin();
    QCoro::Task<void> loadProxyGuard();
    QCoro::Task<void> toggleProxyGuard();
    void copyProxySettings();
    static void printFailure(const QString& headline, const std::exception& error);

    Environment environment_;
    bool isInitialized_ = false;
    bool isVpnConnected_ = false;
    bool startAtLogin_ = false;
    bool proxyGuard_ = false;
    bool listening_ = false;
    ProxyModeSetting::Mode proxyMode_ = ProxyModeSetting::Mode::Pac;
    QMetaObject::Connection proxyModeChanges_;
};

}  // namespace tavonix::app
