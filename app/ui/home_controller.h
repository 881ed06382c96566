#pragma once

#include "account/user_data_manager.h"
#include "connection/proxy_mode_setting.h"
#include "connection/server_preference.h"
#include "connection/vpn_manager.h"
#include "traffic/traffic_history.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <optional>

namespace tavonix::app {

class AppHooks;
class Navigator;

// The home screen's state and actions, apart from its widgets: the account shown, the connection state
// and the busy state of the status card, the refresh and logout actions, and the two timers. The view
// redraws on changed() and opens dialogs and notices on the other signals.
class HomeController : public QObject {
    Q_OBJECT

public:
    HomeController(Navigator& navigator, AppHooks& hooks, QObject* parent = nullptr);
    ~HomeController() override;

    // Runs the start-up steps; `context` is the screen widget that dialogs of the update check belong to.
    void start(QWidget* context);
    void dispose();

    void toggleConnection();
    void refreshUserData();
    QCoro::Task<void> logout();
    void handleVpnError(const QString& text);
    void setPreferredServer(const std::optional<ServerPreference::Choice>& choice);
    // The status card's switch: shown at once, then corrected by what the change achieved.
    void setGlobalMode(bool global);
    // The card's "恢复系统代理".
    void restoreSystemProxy();

    bool isConnected = false;
    QString uid;
    QString email;
    qint64 points = 0;
    bool isLoading_ = true;
    bool isRefreshing_ = false;
    QJsonArray bundles;
    bool isConnecting = false;
    QJsonObject serverInfo;
    ConnectionStatus status = ConnectionStatus::None;
    QString statusMessage;
    // The live traffic while connected: rates and the session's totals.
    std::optional<TrafficRate::Sample> traffic;
    // The server chosen for the next connects; none: the fastest one.
    std::optional<ServerPreference::Choice> preferredServer;
    // The last minute's rates while connected, for the graph.
    TrafficHistory trafficHistory;
    // Global mode instead of the service's PAC.
    bool globalMode = false;

    const QVariantAnimation& animation() const { return animationController_; }
    double animationValue() const;
    const QTimer& connectionCountTimer() const { return connectionCountTimer_; }
    const QTimer& userDataRefreshTimer() const { return userDataRefreshTimer_; }

signals:
    void changed();
    void pulse(double value);
    void noBundleAlert();
    void vpnErrorAlert(const QString& text);
    void notice(const QString& text);

private:
    void onConnecting(ConnectionStatus status, const QString& message);
    void onStatusChanged(bool connected, const QJsonObject& serverInfo);
    void onUserDataLoaded(const QString& uid, const QString& email, qint64 points, const QJsonArray& bundles);
    void onMessage(const QString& text);
    void onTraffic(const std::optional<TrafficRate::Sample>& traffic);
    QCoro::Task<void> loadPreferredServer();
    QCoro::Task<void> loadProxyMode();
    void onProxyModeChanged(ProxyModeSetting::Mode mode);

    Navigator& navigator_;
    AppHooks& hooks_;
    QVariantAnimation animationController_;
    std::unique_ptr<VpnManager> vpnManager_;
    std::unique_ptr<UserDataManager> userDataManager_;
    QTimer connectionCountTimer_;
    QTimer userDataRefreshTimer_;
    QTimer updateCheckDelay_;
    QPointer<QWidget> context_;
    QElapsedTimer trafficClock_;
    bool statisticsStarted_ = false;
    bool disposed_ = false;
};

}  // namespace tavonix::app
