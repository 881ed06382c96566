#pragma once

#include "connection/connection_notifier.h"
#include "connection/connection_status.h"
#include "connection/network_wake_watcher.h"
#include "connection/server_failover.h"
#include "connection/system_proxy_guard.h"
#include "connection/vpn_stats_hook.h"
#include "connection/vpn_status_stream.h"
#include "connection/vpn_tray_hook.h"
#include "traffic/live_rates.h"
#include "traffic/stats_push_listener.h"
#include "traffic/stats_push_subscription.h"
#include "traffic/traffic_rate.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace tavonix::app {

// Between the home screen and the connection controller: a guarded connect/disconnect, the
// controller's status events turned into the screen's three callbacks, the tray's menu kept in step,
// a periodic check of the native state, and the active-connection count for the usage statistics.
// What a connection that is up needs besides (its live rates, the tray's notices, the move to
// another server, the system-proxy guard) is in classes of its own that the manager composes and
// tells when the connection comes up, moves or ends.
class VpnManager : public QObject, public StatsPushListener {
public:
    static constexpr int kRefusalsBeforeRenewal = 3;

    struct Callbacks {
        std::function<void(bool connected, const QJsonObject& serverInfo)> onStatusChanged;
        std::function<void(const QString& text)> onError;
        std::function<void(ConnectionStatus status, const QString& message)> onConnecting;
        // Optional: the live traffic while connected; an empty optional when it ends.
        std::function<void(const std::optional<TrafficRate::Sample>& traffic)> onTraffic = {};
    };

    // The hooks may be absent (no tray, no statistics); when given they must outlive the manager. The
    // watcher tells of resume and network changes (the system's own by default).
    explicit VpnManager(Callbacks callbacks, VpnTrayHook* tray = nullptr, VpnStatsHook* stats = nullptr,
                        std::unique_ptr<NetworkWakeWatcher> wakeWatcher = NetworkWakeWatcher::createForPlatform());
    ~VpnManager() override;

    QCoro::Task<void> toggleConnection(bool isConnected);
    QCoro::Task<void> checkVpnStatus();
    QCoro::Task<void> updateActiveConnections();
    void dispose();

    bool isOperating() const { return isOperating_; }

    static QJsonObject notConnectedServer();
    static QJsonObject unknownServer();

    void onCredentialsRefused(int refusals) override;
    void onUpstreamFailing() override;
    bool isCheckingServer() const { return failover_.isChecking(); }
    // The card's "恢复系统代理": writes the connection's system proxy again; true when that worked.
    QCoro::Task<bool> restoreSystemProxy();

private:
    QCoro::Task<void> connectVpn();
    QCoro::Task<void> disconnectVpn();
    QCoro::Task<void> storeActiveConnectionCount();
    void onStatusEvent(const VpnStatusEvent& event);
    void refuseConnect(const QString& code);
    void setStatsActiveConnections(int count);
    void connectionUp(const QJsonObject& serverInfo);
    void connectionDown();
    void connectionDropped();
    QCoro::Task<void> renewCredentials();
    QCoro::Task<void> showCredentialProblem();
    // Shows the connection as up on `serverInfo`, with the problem of the moment if there is one.
    void showConnected(const QJsonObject& serverInfo);
    void setProblem(const QString& problem);
    ServerFailover::Hooks failoverHooks();
    SystemProxyGuard::Hooks proxyGuardHooks();
    LiveRates::Sinks liveRatesSinks();
    QCoro::Task<void> checkAfterWake(QString why);

    Callbacks callbacks_;
    VpnTrayHook* tray_;
    VpnStatsHook* stats_;
    bool isOperating_ = false;
    VpnStatusStream::Subscription statusSubscription_;
    QTimer statusCheckTimer_;
    ConnectionNotifier notifier_;
    LiveRates liveRates_{liveRatesSinks()};
    // The last state this manager saw: a connection it knew of that is gone without a stop has dropped.
    bool connectionUp_ = false;
    QString serverTitle_;
    // What the card shows of the connection: its server, the problem that the card says instead of
    // "已启动" while the connection is up but not working, and the system proxy's notice.
    ConnectionView shown_;
    // The account's credentials were fetched again for this connection after the upstream refused them.
    bool credentialsRenewed_ = false;
    bool renewingCredentials_ = false;
    ServerFailover failover_{failoverHooks()};
    SystemProxyGuard proxyGuard_{proxyGuardHooks()};
    std::unique_ptr<NetworkWakeWatcher> wakeWatcher_;
    StatsPushSubscription pushes_{this};
};

}  // namespace tavonix::app
