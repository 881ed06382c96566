#pragma once

#include "account/user_data_manager.h"
#include "connection/vpn_manager.h"
#include "connection/proxy_mode_setting.h"
#include "connection/server_preference.h"
#include "traffic/traffic_history.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QCoroTask>

#include <memory>
#include <optional>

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

  void _toggleConnection();
  void _refreshUserData();
  QCoro::Task<void> _logout();
  void _handleVpnError(const QString& text);
  void _setPreferredServer(const std::optional<ServerPreference::Choice>& choice);
  // The status card's switch: shown at once, then corrected by what the change achieved.
  void _setGlobalMode(bool global);

  bool _isConnected = false;
  QString _uid;
  QString _email;
  qint64 _points = 0;
  bool _isLoading = true;
  bool _isRefreshing = false;
  QJsonArray _bundles;
  bool _isConnecting = false;
  QJsonObject _serverInfo;
  QString _status;
  QString _statusMessage;
  // The live traffic while connected: rates and the session's totals.
  std::optional<TrafficRate::Sample> _traffic;
  // The server chosen for the next connects; none: the fastest one.
  std::optional<ServerPreference::Choice> _preferredServer;
  // The last minute's rates while connected, for the graph.
  TrafficHistory _trafficHistory;
  // Global mode instead of the service's PAC.
  bool _globalMode = false;

  const QVariantAnimation& animation() const { return _animationController; }
  double animationValue() const;
  const QTimer& connectionCountTimer() const { return _connectionCountTimer; }
  const QTimer& userDataRefreshTimer() const { return _userDataRefreshTimer; }

signals:
  void changed();
  void pulse(double value);
  void noBundleAlert();
  void vpnErrorAlert(const QString& text);
  void notice(const QString& text);

private:
  void _onConnecting(const QString& status, const QString& message);
  void _onStatusChanged(bool connected, const QJsonObject& serverInfo);
  void _onUserDataLoaded(const QString& uid, const QString& email, qint64 points, const QJsonArray& bundles);
  void _onMessage(const QString& text);
  void _onTraffic(const std::optional<TrafficRate::Sample>& traffic);
  QCoro::Task<void> _loadPreferredServer();
  QCoro::Task<void> _loadProxyMode();
  void _onProxyModeChanged(ProxyModeSetting::Mode mode);

  Navigator& navigator_;
  AppHooks& hooks_;
  QVariantAnimation _animationController;
  std::unique_ptr<VpnManager> _vpnManager;
  std::unique_ptr<UserDataManager> _userDataManager;
  QTimer _connectionCountTimer;
  QTimer _userDataRefreshTimer;
  QTimer updateCheckDelay_;
  QPointer<QWidget> context_;
  QElapsedTimer trafficClock_;
  bool statisticsStarted_ = false;
  bool disposed_ = false;
};
