#pragma once

#include "connection/connection_status.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tavonix::app {

// One step of a connection attempt or of a stop, as the controller broadcasts it: the status, the text
// that goes with it, and the server concerned where there is one.
struct VpnStatusEvent {
    ConnectionStatus status = ConnectionStatus::None;
    QString message;
    std::optional<QJsonObject> server;

    // The event as the string-keyed map {"status", "message", "server"?} that screens and logs use.
    QJsonObject toMap() const
    {
        QJsonObject map{{QStringLiteral("status"), statusCode(status)}, {QStringLiteral("message"), message}};
        if (server)
            map.insert(QStringLiteral("server"), *server);
        return map;
    }
};

}  // namespace tavonix::app
