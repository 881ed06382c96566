#pragma once

#include "plugins/tray_icon_listener.h"
#include "plugins/tray_menu_item.h"

#include <QCoroTask>

namespace tavonix::engine::plugins {

// The program's icon in the desktop's notification area, with one context menu. GUI thread only.
// Failures are thrown as std::runtime_error with the reason.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;

    // Creates the icon (or replaces its picture) and shows it. `iconPath` is an absolute path of
    // an .ico or .png file; empty gives an icon without a picture. Throws when a non-empty path
    // cannot be read as an image. Desktops without a notification area keep the icon hidden.
    virtual QCoro::Task<> setIcon(const QString& title, const QString& iconPath) = 0;
    virtual QCoro::Task<> setToolTip(const QString& toolTip) = 0;
    // A passing notice from the icon (a balloon on Windows, the desktop's notification service on
    // Linux). Does nothing while the icon is not shown.
    virtual QCoro::Task<> showMessage(const QString& title, const QString& text) = 0;
    // Replaces the whole context menu; entries appear in the order given.
    virtual QCoro::Task<> setContextMenu(TrayMenu menu) = 0;
    // Opens the context menu at the mouse pointer (does nothing while it is open or before a
    // menu was set).
    virtual QCoro::Task<> popUpContextMenu() = 0;
    // Removes the icon from the notification area.
    virtual QCoro::Task<> destroy() = 0;
    // Whether the desktop has a notification area right now. It can come and go while the program
    // runs (a panel restarted, an extension switched off), so ask when it matters.
    virtual bool isAvailable() const = 0;

    // Listeners are not owned; remove one before it goes away.
    virtual void addListener(TrayIconListener* listener) = 0;
    virtual void removeListener(TrayIconListener* listener) = 0;
};

}  // namespace tavonix::engine::plugins
