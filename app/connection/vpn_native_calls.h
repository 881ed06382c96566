#pragma once

#include "contract/channel_contract.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <string>

namespace tavonix::engine {
class BinaryMessenger;
class EncodableValue;
}  // namespace tavonix::engine

namespace tavonix::app {

// The native end of the VPN channel and the questions it answers; the native side is the authority on
// whether a connection exists. Class-level only; start and stop pass their failures on (the connect
// reports them), every other call logs its failure and answers a neutral result.
class VpnNativeCalls {
public:
    static constexpr const char* kChannelName = contract::channel::kVpn;

    VpnNativeCalls() = delete;

    // The native end is reached through this messenger from now on (the engine hands it over at start).
    static void attachChannel(tavonix::engine::BinaryMessenger& messenger);
    static void detachChannel();

    // What a start hands to the native side.
    struct StartRequest {
        QJsonValue host;
        QJsonValue port;
        QString username;
        QString password;
        QString dns;
        qint64 dnsPort = 0;
        QJsonValue title;
        QString proxyMode;
    };
    // Starts the connection; true when the native side started it.
    static QCoro::Task<bool> startVpn(StartRequest request);
    // Stops the connection; true when the native side stopped it.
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
    // Moves the running connection to `server` (or restarts it with new credentials) without
    // disconnecting; false when the native side refused or could not be reached.
    static QCoro::Task<bool> switchServer(QJsonObject server, QString username, QString password);

private:
    static QCoro::Task<tavonix::engine::EncodableValue> callNative(std::string method);
    static QCoro::Task<tavonix::engine::EncodableValue> callNative(std::string method,
                                                                   tavonix::engine::EncodableValue arguments);
};

}  // namespace tavonix::app
