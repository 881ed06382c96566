#pragma once

#include "traffic/stats_push_listener.h"
#include "traffic/stats_push_subscription.h"

#include <QString>

namespace tavonix::app {

class VpnTrayHook;

// Decides which connection events become desktop notifications through the tray, and with which
// words: a failed connect (with the reason the window's dialogs give), a connection that dropped on
// its own, proxy credentials the upstream refused, the connection coming back after a drop, a
// connect that left DNS alone because the user refused the administrator prompt, a move to another
// server, and what the system-proxy guard has to say. Hears the refused credentials and the declined
// DNS change on the statistics channel itself, from construction until stopListening() or its end.
class ConnectionNotifier : public StatsPushListener {
public:
    explicit ConnectionNotifier(VpnTrayHook* tray);
    ConnectionNotifier(const ConnectionNotifier&) = delete;
    ConnectionNotifier& operator=(const ConnectionNotifier&) = delete;
    void stopListening();

    // `reason` is the manager's error code ("no_bundle", "no_credentials") or an error message.
    void connectFailed(const QString& reason);
    void connectTimedOut();
    void dropped();
    // Told once per connection, and only while one is up.
    void onCredentialsRefused(int refusals) override;
    void connected(const QString& serverTitle);
    // The server in use stopped answering and the connection moved to another one.
    void switchedServer(const QString& serverTitle);
    // The connection is up without its DNS server: the user refused the administrator prompt.
    void onDnsChangeDeclined() override;
    // What the system-proxy guard tells the user.
    void systemProxy(const QString& text);
    // The user ended the connection: nothing to come back from.
    void disconnectedByUser()
    {
        up_ = false;
        awaitingReconnect_ = false;
    }

    // The text a failure shows in the window's dialog, for the same failure in a notification.
    static QString failureText(const QString& reason);

private:
    void notify(const QString& title, const QString& text);

    VpnTrayHook* tray_;
    // A connection is up: between connected() and a drop or the user's stop.
    bool up_ = false;
    bool awaitingReconnect_ = false;
    bool credentialsRefusedShown_ = false;
    // Last, so that it ends first: no push reaches a half-destroyed listener.
    StatsPushSubscription pushes_{this};
};

}  // namespace tavonix::app
