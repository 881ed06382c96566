#pragma once

#include "connection/vpn_status_event.h"
#include "connection/vpn_status_stream.h"
#include "contract/channel_contract.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>
#include <string>

class QTcpSocket;

namespace tavonix::engine {
class BinaryMessenger;
class EncodableValue;
}  // namespace tavonix::engine

namespace tavonix::app {

// The application side of connecting: the server catalogue, the speed test that picks a server, the
// native start and stop over the VPN channel, and the status events of each attempt. Class-level only;
// the native side is the authority on whether a connection exists. Nothing here throws to callers except
// getServerList, testServerSpeed and selectFastestServer, which fail with the errors their callers report.
class VpnService {
public:
    // One catalogue entry ("host", "port", optional "title", anything else carried along).
    using ServerEntry = QJsonObject;
    // {"server": ServerEntry, "dns": string, "dns_port": integer}.
    using ServerSelection = QJsonObject;
    // Host name -> connect time in whole milliseconds, in the order the hosts were first tested.
    using SpeedResults = QList<QPair<QString, int>>;

    static constexpr int kUnreachableScore = 10000;
    static constexpr const char* kChannelName = contract::channel::kVpn;

    VpnService() = delete;

    // The native end is reached through this messenger from now on (the engine hands it over at start).
    static void attachChannel(tavonix::engine::BinaryMessenger& messenger);
    static void detachChannel();

    static void logVpn(const QString& tag, const QString& text);

    static QCoro::Task<QJsonObject> getServerList();
    static QString ensureCorrectEncoding(const QJsonValue& title);
    static QCoro::Task<SpeedResults> testServerSpeed(QJsonArray servers);
    // The server the user chose on the home screen when the catalogue still lists it (no speed test then),
    // otherwise the fastest one.
    static QCoro::Task<ServerSelection> selectFastestServer();
    // The selection used when choosing a server takes too long.
    static ServerSelection defaultSelection();

    static QCoro::Task<bool> startVpn(QString username, QString password);
    static QCoro::Task<bool> stopVpn();
    static QCoro::Task<bool> isVpnConnected();
    static QCoro::Task<int> getActiveConnectionCount();
    static QCoro::Task<QJsonObject> getConnectedServerInfo();
    // Hands the proxy mode ("pac", "global") to the native side, which applies it at once while connected;
    // false when it refused or could not be reached.
    static QCoro::Task<bool> setProxyMode(QString mode);
    // Where the system proxy of the connection takes effect ("reach", one of contract::reach) and whether
    // another program rewrote it since; none when the native side could not be asked.
    struct SystemProxyState {
        QString reach;
        bool changed = false;
    };
    static QCoro::Task<std::optional<SystemProxyState>> getSystemProxyState();
    // Writes the connection's system proxy settings again; false when nothing is applied or it failed.
    static QCoro::Task<bool> restoreSystemProxy();

    // One speed-test connect to `server`: true when it answered within the time limit.
    static QCoro::Task<bool> probeServer(ServerEntry server);
    // The catalogue's fastest server that answers, leaving out `excluded` (the one in use, by host and
    // port); none when the catalogue cannot be read or no other server answers.
    static QCoro::Task<std::optional<ServerEntry>> fastestAnsweringServer(ServerEntry excluded);
    // Moves the running connection to `server` (or restarts it with new credentials) without
    // disconnecting; false when the native side refused or could not be reached.
    static QCoro::Task<bool> switchServer(ServerEntry server, QString username, QString password);

    static VpnStatusStream& connectionStateStream();

    // The server of the last completed selection, if any.
    static std::optional<ServerEntry> selectedServer();

private:
    struct SpeedSample {
        int score = kUnreachableScore;
        bool failed = false;
    };
    struct StartAttempt;
    struct StatusPoll;

    static QCoro::Task<void> chooseServerThenConnect(std::shared_ptr<StartAttempt> attempt);
    static void armFallback(const std::shared_ptr<StartAttempt>& attempt);
    static QCoro::Task<void> startVpnWithServer(ServerSelection selection, QString username, QString password);
    static void startVpnStatusPolling(ServerEntry server);
    static QCoro::Task<void> pollOnce(std::shared_ptr<StatusPoll> poll);
    static void finishPoll(StatusPoll& poll);

    static QCoro::Task<SpeedSample> measureServer(QString host, qint64 port);
    static QCoro::Task<bool> connectWithin(QTcpSocket& socket, QHostAddress address, quint16 port);
    static QCoro::Task<void> closeTestConnection(QTcpSocket& socket);
    static QCoro::Task<QList<QHostAddress>> lookUpHost(QString host);
    static QJsonObject parseCatalogue(const QByteArray& body);
    static ServerEntry withNormalisedTitle(ServerEntry entry);
    static ServerSelection selectionOf(const ServerEntry& server, const QString& dns, qint64 dnsPort);
    static ServerEntry fastestEntry(const QJsonArray& servers, const SpeedResults& results);
    static QCoro::Task<std::optional<ServerEntry>> preferredEntry(QJsonArray servers);

    static QCoro::Task<tavonix::engine::EncodableValue> callNative(std::string method);
    static QCoro::Task<tavonix::engine::EncodableValue> callNative(std::string method,
                                                                   tavonix::engine::EncodableValue arguments);
    static void emitStatus(ConnectionStatus status, const QString& message,
                           const std::optional<ServerEntry>& server = std::nullopt);
    static std::optional<ServerEntry>& selectedServerSlot();
};

}  // namespace tavonix::app
