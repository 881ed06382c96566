/*
 * Holds the home screen's state as public fields and announces every change through changed().
 * start() creates the VPN and user data managers, whose callbacks write those fields, and starts
 * the pulse animation and the periodic timers; toggleConnection and refreshUserData use the
 * managers, so they need start() to have run. dispose(), also run by the destructor, stops the
 * animation, the timers and the statistics and ignores every later callback through disposed_,
 * while the managers stay alive until destruction. The coroutines check a QPointer after each
 * await, since the controller may be destroyed while waiting.
 */
#include "ui/home_controller.h"

#include "account/api_service.h"
#include "common/timing.h"
#include "connection/connection_memory.h"
#include "connection/vpn_service.h"
#include "ui/app_hooks.h"
#include "ui/navigator.h"

#include <QPointer>

namespace tavonix::app {

namespace {

// Messages with this prefix are shown without it.
const QString kSuccessPrefix = QStringLiteral("success:");

}  // namespace

HomeController::HomeController(Navigator& navigator, AppHooks& hooks, QObject* parent)
    : QObject(parent), navigator_(navigator), hooks_(hooks)
{
    serverInfo = VpnManager::notConnectedServer();
}

HomeController::~HomeController() { dispose(); }

void HomeController::start(QWidget* context)
{
    // A full pulse goes forward over the period and back over the next one.
    const auto period = std::chrono::milliseconds(1500);
    // A 1500 ms period makes a 3000 ms loop: 0 up to 1 at the half, back to 0 at the end.
    animationController_.setDuration(static_cast<int>(2 * period.count()));
    animationController_.setStartValue(0.0);
    animationController_.setKeyValueAt(0.5, 1.0);
    animationController_.setEndValue(0.0);
    animationController_.setLoopCount(-1);
    connect(&animationController_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { emit pulse(value.toDouble()); });
    animationController_.start();

    VpnManager::Callbacks vpnCallbacks;
    vpnCallbacks.onStatusChanged = [this](bool connected, const QJsonObject& server) {
        onStatusChanged(connected, server);
    };
    vpnCallbacks.onError = [this](const QString& text) { handleVpnError(text); };
    vpnCallbacks.onConnecting = [this](ConnectionStatus status, const QString& message) {
        onConnecting(status, message);
    };
    vpnCallbacks.onTraffic = [this](const std::optional<TrafficRate::Sample>& traffic) { onTraffic(traffic); };
    // The managers are owned here, so the callbacks' captured this stays valid as long as they can
    // be called.
    vpnManager_ = std::make_unique<VpnManager>(std::move(vpnCallbacks), hooks_.vpnTray(), hooks_.vpnStats());

    UserDataManager::Callbacks userCallbacks;
    userCallbacks.onUserDataLoaded = [this](const QString& uid, const QString&, const QString& email, qint64 points,
                                            const QJsonArray& bundles) {
        onUserDataLoaded(uid, email, points, bundles);
    };
    userCallbacks.onMessage = [this](const QString& text) { onMessage(text); };
    userDataManager_ = std::make_unique<UserDataManager>(std::move(userCallbacks));
    userDataManager_->loadUserData();

    vpnManager_->checkVpnStatus();
    // Started without awaiting; its result arrives through setPreferredServer.
    loadPreferredServer();
    // Connected before the mode is loaded, so a change made during the load is still heard.
    connect(&ProxyModeSetting::instance(), &ProxyModeSetting::modeChanged, this, &HomeController::onProxyModeChanged);
    loadProxyMode();
    hooks_.startStatistics();
    // Lets dispose() stop the statistics only when they were started.
    statisticsStarted_ = true;

    // Kept for the update checks, as the parent of any dialog they show.
    context_ = context;
    updateCheckDelay_.setSingleShot(true);
    connect(&updateCheckDelay_, &QTimer::timeout, this, [this] {
        if (!disposed_)
            hooks_.checkForUpdates(context_);
    });
    updateCheckDelay_.start(Timing::current().updateCheckDelay);

    connect(&connectionCountTimer_, &QTimer::timeout, this, [this] { vpnManager_->updateActiveConnections(); });
    connectionCountTimer_.start(Timing::current().activeConnectionUpdateInterval);
    connect(&userDataRefreshTimer_, &QTimer::timeout, this, [this] { userDataManager_->refreshUserData(false); });
    userDataRefreshTimer_.start(Timing::current().userDataRefreshInterval);
}

void HomeController::dispose()
{
    // Running twice does nothing, so an explicit dispose() before destruction is harmless.
    if (disposed_)
        return;
    disposed_ = true;
    animationController_.stop();
    if (statisticsStarted_)
        hooks_.stopStatistics();
    connectionCountTimer_.stop();
    userDataRefreshTimer_.stop();
    updateCheckDelay_.stop();
    // The manager exists only after start().
    if (vpnManager_)
        vpnManager_->dispose();
}

double HomeController::animationValue() const
{
    const QVariant value = animationController_.currentValue();
    // Before the animation has started there is no current value, and this gives 0.
    return value.isValid() ? value.toDouble() : 0.0;
}

void HomeController::onConnecting(ConnectionStatus status, const QString& message)
{
    if (disposed_)
        return;
    isConnecting = true;
    this->status = status;
    statusMessage = message;
    emit changed();
}

void HomeController::onStatusChanged(bool connected, const QJsonObject& serverInfo)
{
    if (disposed_)
        return;
    isConnected = connected;
    this->serverInfo = serverInfo;
    if (!connected) {
        // A disconnect clears the rates and the graph, so the next run starts from nothing.
        traffic.reset();
        trafficHistory.clear();
    }
    // Only a manager still busy with an operation keeps the connecting state after a status
    // change.
    isConnecting = vpnManager_ && vpnManager_->isOperating();
    if (!isConnecting) {
        status = ConnectionStatus::None;
        statusMessage.clear();
    }
    emit changed();
}

void HomeController::onTraffic(const std::optional<TrafficRate::Sample>& traffic)
{
    if (disposed_)
        return;
    this->traffic = traffic;
    if (traffic) {
        // The clock starts with the first sample and keeps running, so readings stay increasing
        // across runs.
        if (!trafficClock_.isValid())
            trafficClock_.start();
        trafficHistory.add(trafficClock_.elapsed(), traffic->sentPerSecond, traffic->receivedPerSecond);
    } else {
        // No sample clears the graph as well as the current rates.
        trafficHistory.clear();
    }
    emit changed();
}

QCoro::Task<void> HomeController::loadProxyMode()
{
    const QPointer<HomeController> self(this);
    const ProxyModeSetting::Mode mode = co_await ProxyModeSetting::load();
    if (self)
        onProxyModeChanged(mode);
}

void HomeController::onProxyModeChanged(ProxyModeSetting::Mode mode)
{
    if (disposed_)
        return;
    globalMode = mode == ProxyModeSetting::Mode::Global;
    emit changed();
}

void HomeController::setGlobalMode(bool global)
{
    if (disposed_)
        return;
    // The screen is updated before the new mode is stored.
    globalMode = global;
    emit changed();
    ProxyModeSetting::instance().change(global ? ProxyModeSetting::Mode::Global : ProxyModeSetting::Mode::Pac);
}

void HomeController::restoreSystemProxy()
{
    if (disposed_ || !vpnManager_)
        return;
    vpnManager_->restoreSystemProxy();  // runs on by itself; the card follows the manager's state
}

QCoro::Task<void> HomeController::loadPreferredServer()
{
    const QPointer<HomeController> self(this);
    const std::optional<ServerPreference::Choice> choice = co_await ServerPreference::load();
    if (self)
        setPreferredServer(choice);
}

void HomeController::setPreferredServer(const std::optional<ServerPreference::Choice>& choice)
{
    if (disposed_)
        return;
    preferredServer = choice;
    emit changed();
}

void HomeController::handleVpnError(const QString& text)
{
    if (disposed_)
        return;
    // Changed is emitted before the alert, so the screen leaves the connecting state before the
    // dialog appears.
    isConnecting = false;
    status = ConnectionStatus::None;
    statusMessage.clear();
    emit changed();
    // Two error codes get their own alert; any other text is shown after a generic prefix.
    if (text == QStringLiteral("no_bundle")) {
        emit noBundleAlert();
    } else if (text == QStringLiteral("no_credentials")) {
        emit vpnErrorAlert(QStringLiteral("无法启动VPN：未找到保存的VPN凭据"));
    } else {
        emit vpnErrorAlert(QStringLiteral("VPN操作失败: ") + text);
    }
}

void HomeController::onUserDataLoaded(const QString& uid, const QString& email, qint64 points,
                                      const QJsonArray& bundles)
{
    if (disposed_)
        return;
    this->uid = uid;
    this->email = email;
    this->points = points;
    this->bundles = bundles;
    // Loaded data ends both the first load and any running refresh.
    isLoading_ = false;
    isRefreshing_ = false;
    emit changed();
}

void HomeController::onMessage(const QString& text)
{
    if (disposed_)
        return;
    // "success:已刷新" is shown as "已刷新"; other texts are shown unchanged.
    emit notice(text.startsWith(kSuccessPrefix) ? text.mid(kSuccessPrefix.size()) : text);
    // A message ends a running refresh, so the refresh button works again.
    isRefreshing_ = false;
    emit changed();
}

void HomeController::toggleConnection()
{
    // A second press while an operation runs does nothing.
    if (isConnecting)
        return;
    isConnecting = true;
    if (isConnected) {
        status = ConnectionStatus::Disconnecting;
        statusMessage = QStringLiteral("正在断开连接...");
    } else {
        status = ConnectionStatus::Preparing;
        statusMessage = QStringLiteral("准备连接...");
    }
    emit changed();
    // Passes the state from before the press, so the manager knows whether to disconnect or
    // connect.
    vpnManager_->toggleConnection(isConnected);
}

void HomeController::refreshUserData()
{
    // The button is disabled while a refresh runs; a second press that slips through does nothing.
    if (isRefreshing_)
        return;
    isRefreshing_ = true;
    emit changed();
    userDataManager_->refreshUserData(true);
    // The refresh button also forces an update check.
    if (!disposed_)
        hooks_.forceCheckForUpdates(context_);
}

QCoro::Task<void> HomeController::logout()
{
    const QPointer<HomeController> self(this);
    // Logging out is the user's leaving: the next start must not connect again by itself.
    co_await ConnectionMemory::remember(false);
    // The VPN is stopped only when the screen shows it as connected.
    if (isConnected)
        co_await VpnService::stopVpn();
    co_await ApiService::logout();
    // The login screen replaces this one only when the controller still exists and was not
    // disposed meanwhile.
    if (self && !disposed_)
        navigator_.replaceWith(QStringLiteral("/login"));
}

}  // namespace tavonix::app
