#pragma once

#include "managers/vpn_stats_hook.h"
#include "managers/vpn_tray_hook.h"
#include "services/vpn_status_stream.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QCoroTask>

#include <functional>

// Between the home screen and the connection controller: a guarded connect/disconnect, the
// controller's status events turned into the screen's three callbacks, the tray kept in step, a
// periodic check of the native state, and the active-connection count for the usage statistics.
class VpnManager : public QObject {
public:
  struct Callbacks {
    std::function<void(bool connected, const QJsonObject& serverInfo)> onStatusChanged;
    std::function<void(const QString& text)> onError;
    std::function<void(const QString& status, const QString& message)> onConnecting;
  };

  // The hooks may be absent (no tray, no statistics); when given they must outlive the manager.
  explicit VpnManager(Callbacks callbacks, VpnTrayHook* tray = nullptr, VpnStatsHook* stats = nullptr);
  ~VpnManager() override;

  QCoro::Task<void> toggleConnection(bool isConnected);
  QCoro::Task<void> checkVpnStatus();
  QCoro::Task<void> updateActiveConnections();
  void dispose();

  bool isOperating() const { return _isOperating; }

  static QJsonObject notConnectedServer();
  static QJsonObject unknownServer();

private:
  QCoro::Task<void> _connectVpn();
  QCoro::Task<void> _disconnectVpn();
  QCoro::Task<void> _storeActiveConnectionCount();
  void _onStatusEvent(const VpnStatusEvent& event);
  void _refuseConnect(const QString& code);
  void _setStatsActiveConnections(int count);

  Callbacks callbacks_;
  VpnTrayHook* tray_;
  VpnStatsHook* stats_;
  bool _isOperating = false;
  VpnStatusStream::Subscription _statusSubscription;
  QTimer _statusCheckTimer;
};
