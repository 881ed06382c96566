#pragma once

#include <QString>

namespace tavonix::app {

class VpnTrayHook;

// Decides which connection events become desktop notifications through the tray, and with which
// words: a failed connect (with the reason the window's dialogs give), a connection that dropped on
// its own, proxy credentials the upstream refused, the connection coming back after a drop, and a
// connect that left DNS alone because the user refused the administrator prompt.
class ConnectionNotifier {
public:
    explicit ConnectionNotifier(VpnTrayHook* tray) : tray_(tray) {}

    // `reason` is the manager's error code ("no_bundle", "no_credentials") or an error message.
    void connectFailed(const QString& reason);
    void connectTimedOut();
    void dropped();
    void credentialsRefused();
    void connected(const QString& serverTitle);
    // The server in use stopped answering and the connection moved to another one.
    void switchedServer(const QString& serverTitle);
    // The connection is up without its DNS server: the user refused the administrator prompt.
    void dnsChangeDeclined();
    // The user ended the connection: nothing to come back from.
    void disconnectedByUser() { awaitingReconnect_ = false; }

    // The text a failure shows in the window's dialog, for the same failure in a notification.
    static QString failureText(const QString& reason);

private:
    void notify(const QString& title, const QString& text);

    VpnTrayHook* tray_;
    bool awaitingReconnect_ = false;
    bool credentialsRefusedShown_ = false;
};

}  // namespace tavonix::app
