#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tavonix::app {

// One step of a connection attempt or of a stop, as the controller broadcasts it: a status code
// ("selecting_server", "connecting", "connecting_background", "connected", "connecting_timeout",
// "disconnecting", "disconnected", "error"), the text that goes with it, and the server concerned
// where there is one.
struct VpnStatusEvent {
    QString status;
    QString message;
    std::optional<QJsonObject> server;

    // The event as the string-keyed map {"status", "message", "server"?} that screens and logs use.
    QJsonObject toMap() const
    {
        QJsonObject map{{QStringLiteral("status"), status}, {QStringLiteral("message"), message}};
        if (server)
            map.insert(QStringLiteral("server"), *server);
        return map;
    }
};

}  // namespace tavonix::app
