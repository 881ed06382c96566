#include "ui/home_controller.h"

#include "connection/connection_memory.h"
#include "account/api_service.h"
#include "connection/vpn_service.h"
#include "common/timing.h"
#include "ui/app_hooks.h"
#include "ui/navigator.h"

#include <QPointer>

namespace {

const QString kSuccessPrefix = QStringLiteral("success:");

}  // namespace

HomeController::HomeController(Navigator& navigator, AppHooks& hooks, QObject* parent)
    : QObject(parent), navigator_(navigator), hooks_(hooks) {
  _serverInfo = VpnManager::notConnectedServer();
}

HomeController::~HomeController() { dispose(); }

void HomeController::start(QWidget* context) {
  // A full pulse goes forward over the period and back over the next one.
  const auto period = std::chrono::milliseconds(1500);
  _animationController.setDuration(static_cast<int>(2 * period.count()));
  _animationController.setStartValue(0.0);
  _animationController.setKeyValueAt(0.5, 1.0);
  _animationController.setEndValue(0.0);
  _animationController.setLoopCount(-1);
  connect(&_animationController, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { emit pulse(value.toDouble()); });
  _animationController.start();

  VpnManager::Callbacks vpnCallbacks;
  vpnCallbacks.onStatusChanged = [this](bool connected, const QJsonObject& server) { _onStatusChanged(connected, server); };
  vpnCallbacks.onError = [this](const QString& text) { _handleVpnError(text); };
  vpnCallbacks.onConnecting = [this](const QString& status, const QString& message) { _onConnecting(status, message); };
  vpnCallbacks.onTraffic = [this](const std::optional<TrafficRate::Sample>& traffic) { _onTraffic(traffic); };
  _vpnManager = std::make_unique<VpnManager>(std::move(vpnCallbacks), hooks_.vpnTray(), hooks_.vpnStats());

  UserDataManager::Callbacks userCallbacks;
  userCallbacks.onUserDataLoaded = [this](const QString& uid, const QString&, const QString& email, qint64 points,
                                          const QJsonArray& bundles) { _onUserDataLoaded(uid, email, points, bundles); };
  userCallbacks.onMessage = [this](const QString& text) { _onMessage(text); };
  _userDataManager = std::make_unique<UserDataManager>(std::move(userCallbacks));
  _userDataManager->loadUserData();

  _vpnManager->checkVpnStatus();
  _loadPreferredServer();
  connect(&ProxyModeSetting::instance(), &ProxyModeSetting::modeChanged, this, &HomeController::_onProxyModeChanged);
  _loadProxyMode();
  hooks_.startStatistics();
  statisticsStarted_ = true;

  context_ = context;
  updateCheckDelay_.setSingleShot(true);
  connect(&updateCheckDelay_, &QTimer::timeout, this, [this] {
    if (!disposed_) hooks_.checkForUpdates(context_);
  });
  updateCheckDelay_.start(Timing::current().updateCheckDelay);

  connect(&_connectionCountTimer, &QTimer::timeout, this, [this] { _vpnManager->updateActiveConnections(); });
  _connectionCountTimer.start(Timing::current().activeConnectionUpdateInterval);
  connect(&_userDataRefreshTimer, &QTimer::timeout, this, [this] { _userDataManager->refreshUserData(false); });
  _userDataRefreshTimer.start(Timing::current().userDataRefreshInterval);
}

void HomeController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  _animationController.stop();
  if (statisticsStarted_) hooks_.stopStatistics();
  _connectionCountTimer.stop();
  _userDataRefreshTimer.stop();
  updateCheckDelay_.stop();
  if (_vpnManager) _vpnManager->dispose();
}

double HomeController::animationValue() const {
  const QVariant value = _animationController.currentValue();
  return value.isValid() ? value.toDouble() : 0.0;
}

void HomeController::_onConnecting(const QString& status, const QString& message) {
  if (disposed_) return;
  _isConnecting = true;
  _status = status;
  _statusMessage = message;
  emit changed();
}

void HomeController::_onStatusChanged(bool connected, const QJsonObject& serverInfo) {
  if (disposed_) return;
  _isConnected = connected;
  _serverInfo = serverInfo;
  if (!connected) {
    _traffic.reset();
    _trafficHistory.clear();
  }
  _isConnecting = _vpnManager && _vpnManager->isOperating();
  if (!_isConnecting) {
    _status.clear();
    _statusMessage.clear();
  }
  emit changed();
}

void HomeController::_onTraffic(const std::optional<TrafficRate::Sample>& traffic) {
  if (disposed_) return;
  _traffic = traffic;
  if (traffic) {
    if (!trafficClock_.isValid()) trafficClock_.start();
    _trafficHistory.add(trafficClock_.elapsed(), traffic->sentPerSecond, traffic->receivedPerSecond);
  } else {
    _trafficHistory.clear();
  }
  emit changed();
}

QCoro::Task<void> HomeController::_loadProxyMode() {
  const QPointer<HomeController> self(this);
  const ProxyModeSetting::Mode mode = co_await ProxyModeSetting::load();
  if (self) _onProxyModeChanged(mode);
}

void HomeController::_onProxyModeChanged(ProxyModeSetting::Mode mode) {
  if (disposed_) return;
  _globalMode = mode == ProxyModeSetting::Mode::Global;
  emit changed();
}

void HomeController::_setGlobalMode(bool global) {
  if (disposed_) return;
  _globalMode = global;
  emit changed();
  ProxyModeSetting::instance().change(global ? ProxyModeSetting::Mode::Global : ProxyModeSetting::Mode::Pac);
}

QCoro::Task<void> HomeController::_loadPreferredServer() {
  const QPointer<HomeController> self(this);
  const std::optional<ServerPreference::Choice> choice = co_await ServerPreference::load();
  if (self) _setPreferredServer(choice);
}

void HomeController::_setPreferredServer(const std::optional<ServerPreference::Choice>& choice) {
  if (disposed_) return;
  _preferredServer = choice;
  emit changed();
}

void HomeController::_handleVpnError(const QString& text) {
  if (disposed_) return;
  _isConnecting = false;
  _status.clear();
  _statusMessage.clear();
  emit changed();
  if (text == QStringLiteral("no_bundle")) {
    emit noBundleAlert();
  } else if (text == QStringLiteral("no_credentials")) {
    emit vpnErrorAlert(QStringLiteral("无法启动VPN：未找到保存的VPN凭据"));
  } else {
    emit vpnErrorAlert(QStringLiteral("VPN操作失败: ") + text);
  }
}

void HomeController::_onUserDataLoaded(const QString& uid, const QString& email, qint64 points,
                                       const QJsonArray& bundles) {
  if (disposed_) return;
  _uid = uid;
  _email = email;
  _points = points;
  _bundles = bundles;
  _isLoading = false;
  _isRefreshing = false;
  emit changed();
}

void HomeController::_onMessage(const QString& text) {
  if (disposed_) return;
  emit notice(text.startsWith(kSuccessPrefix) ? text.mid(kSuccessPrefix.size()) : text);
  _isRefreshing = false;
  emit changed();
}

void HomeController::_toggleConnection() {
  if (_isConnecting) return;
  _isConnecting = true;
  if (_isConnected) {
    _status = QStringLiteral("disconnecting");
    _statusMessage = QStringLiteral("正在断开连接...");
  } else {
    _status = QStringLiteral("preparing");
    _statusMessage = QStringLiteral("准备连接...");
  }
  emit changed();
  _vpnManager->toggleConnection(_isConnected);
}

void HomeController::_refreshUserData() {
  // The button is disabled while a refresh runs; a second press that slips through does nothing.
  if (_isRefreshing) return;
  _isRefreshing = true;
  emit changed();
  _userDataManager->refreshUserData(true);
  if (!disposed_) hooks_.forceCheckForUpdates(context_);
}

QCoro::Task<void> HomeController::_logout() {
  const QPointer<HomeController> self(this);
  // Logging out is the user's leaving: the next start must not connect again by itself.
  co_await ConnectionMemory::remember(false);
  if (_isConnected) co_await VpnService::stopVpn();
  co_await ApiService::logout();
  if (self && !disposed_) navigator_.replaceWith(QStringLiteral("/login"));
}
