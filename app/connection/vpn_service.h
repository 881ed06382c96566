#pragma once

#include "connection/connection_status.h"
#include "connection/server_catalogue.h"
#include "connection/vpn_status_event.h"
#include "connection/vpn_status_stream.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tavonix::app {

// Connecting and stopping: the connect's steps in order (choosing a server, with a default one when that
// takes too long; the native start; the poll that confirms the connection), the stop, and the status
// events of each attempt. Class-level only; nothing here throws to callers. The catalogue, the speed
// test and the native calls are ServerCatalogue, ServerSpeedTest and VpnNativeCalls.
class VpnService {
public:
    using ServerEntry = ServerCatalogue::ServerEntry;
    using ServerSelection = ServerCatalogue::ServerSelection;

    VpnService() = delete;

    static void logVpn(const QString& tag, const QString& text);

    // Starts a connect and answers at once; how it goes arrives as status events.
    static QCoro::Task<bool> startVpn(QString username, QString password);
    static QCoro::Task<bool> stopVpn();

    static VpnStatusStream& connectionStateStream();

private:
    class ServerChoice;

    static QCoro::Task<void> connect(QString username, QString password);
    static QCoro::Task<std::optional<ServerSelection>> chooseServer();
    static QCoro::Task<void> runChoice(std::shared_ptr<ServerChoice> choice);
    static QCoro::Task<std::optional<ServerEntry>> startWith(ServerSelection selection, QString username,
                                                             QString password);
    static QCoro::Task<void> confirmConnected(ServerEntry server);
    static void emitStatus(ConnectionStatus status, const QString& message,
                           const std::optional<ServerEntry>& server = std::nullopt);
};

}  // namespace tavonix::app
