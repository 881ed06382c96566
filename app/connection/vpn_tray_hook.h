#pragma once

#include <QString>

namespace tavonix::app {

// What the VPN manager tells the tray: whether a connection is up, so its menu offers the right entry;
// a one-line summary of the live connection for the icon's tooltip; and notices for the moments a
// user should hear about while the window is hidden.
class VpnTrayHook {
public:
    virtual ~VpnTrayHook() = default;
    virtual void setVpnStatus(bool connected) = 0;
    // Empty: no connection to summarise.
    virtual void showConnectionSummary(const QString& summary) { (void)summary; }
    virtual void notify(const QString& title, const QString& text)
    {
        (void)title;
        (void)text;
    }
};

}  // namespace tavonix::app
