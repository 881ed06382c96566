#pragma once

#include "plugins/desktop_notifications.h"
#include "plugins/tray_icon.h"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>
#include <vector>

namespace tavonix::engine::plugins {

// The tray plug-in over QSystemTrayIcon and a QMenu.
class QtTrayIcon : public QObject, public TrayIcon {
public:
    QtTrayIcon();
    ~QtTrayIcon() override;

    QCoro::Task<> setIcon(const QString& title, const QString& iconPath) override;
    QCoro::Task<> setToolTip(const QString& toolTip) override;
    QCoro::Task<> showMessage(const QString& title, const QString& text) override;
    QCoro::Task<> setContextMenu(TrayMenu menu) override;
    QCoro::Task<> popUpContextMenu() override;
    QCoro::Task<> destroy() override;
    bool isAvailable() const override;
    void addListener(TrayIconListener* listener) override;
    void removeListener(TrayIconListener* listener) override;

    // For tests and the runner: the Qt objects behind the plug-in.
    QSystemTrayIcon& nativeIcon() { return icon_; }
    QMenu* nativeMenu() { return menu_.get(); }

private:
    static constexpr int kMessageDuration = 6000;  // ms; the desktop may keep its own time instead

    static QString eventNameFor(QSystemTrayIcon::ActivationReason reason);
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon icon_;
    QString iconPath_;
    // Where notices go before the icon's own messages (Linux: the desktop's notification server).
    std::unique_ptr<DesktopNotifications> notifications_ = systemDesktopNotifications();
    std::unique_ptr<QMenu> menu_;
    std::vector<TrayIconListener*> listeners_;
};

}  // namespace tavonix::engine::plugins
