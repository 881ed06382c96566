/*
 * Drives the connection for the UI. toggleConnection starts or stops it through VpnService, and
 * the service's status events and a periodic native status check decide when the connection counts
 * as up or down. connectionUp and connectionDown start and stop the per-connection helpers, the
 * proxy guard and the live rates. The failover, proxy guard and live-rate hooks all feed into
 * shown_ and go out through showConnected. isOperating_ blocks toggles, wake checks and failover
 * checks while a start or stop is in flight, and refused credentials get one renewal per
 * connection.
 */
#include "connection/vpn_manager.h"

#include "account/api_service.h"
#include "account/user_data_manager.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "common/json_text.h"
#include "common/timing.h"
#include "connection/connection_memory.h"
#include "connection/proxy_mode_setting.h"
#include "connection/vpn_native_calls.h"
#include "connection/vpn_service.h"

#include <QPointer>

namespace tavonix::app {

namespace {

QString textOf(const std::exception& error) { return AppException::textOf(error); }

bool isPresentAndNotEmpty(const std::optional<QString>& value) { return value && !value->isEmpty(); }

}  // namespace

VpnManager::VpnManager(Callbacks callbacks, VpnTrayHook* tray, VpnStatsHook* stats,
                       std::unique_ptr<NetworkWakeWatcher> wakeWatcher)
    : callbacks_(std::move(callbacks)), tray_(tray), stats_(stats), notifier_(tray),
      wakeWatcher_(std::move(wakeWatcher))
{
    if (wakeWatcher_)
        connect(wakeWatcher_.get(), &NetworkWakeWatcher::woke, this,
                [this](const QString& why) { checkAfterWake(why); });
    isOperating_ = false;
    statusSubscription_ =
        VpnService::connectionStateStream().listen([this](const VpnStatusEvent& event) { onStatusEvent(event); });
    // The first check runs before the timer's first tick, so a connection already up at start is
    // picked up at once.
    checkVpnStatus();  // runs on by itself; its outcome arrives through the callbacks
    connect(&statusCheckTimer_, &QTimer::timeout, this, [this] { checkVpnStatus(); });
    statusCheckTimer_.start(Timing::current().vpnStatusCheckInterval);
}

VpnManager::~VpnManager() { dispose(); }

void VpnManager::dispose()
{
    pushes_.end();
    notifier_.stopListening();
    liveRates_.stopListening();
    statusSubscription_.cancel();
    statusCheckTimer_.stop();
    proxyGuard_.stop();
}

// Placeholder shown while nothing is connected. Its empty host and port 0 make probeServer refuse
// it without a connect.
QJsonObject VpnManager::notConnectedServer()
{
    return QJsonObject{{QStringLiteral("title"), QStringLiteral("尚未启动服务")},
                       {QStringLiteral("host"), QString()},
                       {QStringLiteral("port"), 0}};
}

// Used when a Connected event carries no server.
QJsonObject VpnManager::unknownServer()
{
    return QJsonObject{{QStringLiteral("title"), QStringLiteral("未知服务器")},
                       {QStringLiteral("host"), QString()},
                       {QStringLiteral("port"), 0}};
}

QCoro::Task<void> VpnManager::toggleConnection(bool isConnected)
{
    // A toggle that arrives while another is under way is dropped, not queued.
    if (isOperating_)
        co_return;
    isOperating_ = true;
    const QPointer<VpnManager> self(this);
    // isOperating_ is not cleared here on success. The status event that follows clears it, or
    // refuseConnect does.
    try {
        if (isConnected)
            co_await disconnectVpn();
        else
            co_await connectVpn();
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("VPN操作出错: ") + textOf(error));
        // After an await the manager may be gone, and then no member is touched.
        if (!self)
            co_return;
        if (callbacks_.onError)
            callbacks_.onError(QStringLiteral("操作失败: ") + textOf(error));
        isOperating_ = false;
    }
}

QCoro::Task<void> VpnManager::connectVpn()
{
    const QPointer<VpnManager> self(this);
    // Both checks happen before startVpn. Each refusal sends its code to the notifier and to
    // onError.
    const bool hasBundle = co_await ApiService::hasAvailableBundle();
    if (!self)
        co_return;
    if (!hasBundle) {
        refuseConnect(QStringLiteral("no_bundle"));
        co_return;
    }
    const ApiService::Credentials credentials = co_await ApiService::getVpnCredentials();
    if (!self)
        co_return;
    // A missing or an empty username or password counts as no credentials.
    if (!isPresentAndNotEmpty(credentials.username) || !isPresentAndNotEmpty(credentials.password)) {
        refuseConnect(QStringLiteral("no_credentials"));
        co_return;
    }
    co_await VpnService::startVpn(*credentials.username, *credentials.password);
}

void VpnManager::refuseConnect(const QString& code)
{
    notifier_.connectFailed(code);
    if (callbacks_.onError)
        callbacks_.onError(code);
    isOperating_ = false;
}

QCoro::Task<void> VpnManager::disconnectVpn()
{
    // ConnectionMemory is told false before the stop, and it is told true again on every Connected
    // event.
    co_await ConnectionMemory::remember(false);
    co_await VpnService::stopVpn();
}

void VpnManager::onStatusEvent(const VpnStatusEvent& event)
{
    if (event.status == ConnectionStatus::Connected) {
        isOperating_ = false;
        const QJsonObject server = event.server.value_or(unknownServer());
        failover_.stop();
        credentialsRenewed_ = false;
        shown_.problem.clear();
        // showConnected runs before connectionUp, so the card shows the server before the helpers
        // start.
        showConnected(server);
        storeActiveConnectionCount();      // runs on by itself
        ConnectionMemory::remember(true);  // runs on by itself
        if (tray_)
            tray_->setVpnStatus(true);
        connectionUp(server);
    } else if (event.status == ConnectionStatus::Disconnected) {
        // Ends the helpers through connectionDown, as a drop does, but calls disconnectedByUser on
        // the notifier where a drop calls dropped.
        isOperating_ = false;
        setStatsActiveConnections(0);
        if (callbacks_.onStatusChanged)
            callbacks_.onStatusChanged(false, notConnectedServer());
        if (tray_)
            tray_->setVpnStatus(false);
        notifier_.disconnectedByUser();
        connectionDown();
        failover_.stop();
        shown_.problem.clear();
    } else if (event.status == ConnectionStatus::Error) {
        // An error frees the toggle but leaves connectionUp_ as it was.
        isOperating_ = false;
        notifier_.connectFailed(event.message);
        if (callbacks_.onError)
            callbacks_.onError(event.message);
    } else if (isInProgress(event.status)) {
        if (event.status == ConnectionStatus::ConnectingTimeout)
            notifier_.connectTimedOut();
        // Any in-progress status, including a timeout, keeps the toggle blocked until Connected,
        // Disconnected or Error arrives.
        isOperating_ = true;
        if (callbacks_.onConnecting)
            callbacks_.onConnecting(event.status, event.message);
    }
}

QCoro::Task<void> VpnManager::checkVpnStatus()
{
    const QPointer<VpnManager> self(this);
    try {
        const bool connected = co_await VpnNativeCalls::isVpnConnected();
        if (!self)
            co_return;
        if (!connected) {
            // This counts as a drop only when the helpers are running and no start or stop is
            // under way. Otherwise only the card is updated.
            if (connectionUp_ && !isOperating_)
                connectionDropped();
            if (callbacks_.onStatusChanged)
                callbacks_.onStatusChanged(false, notConnectedServer());
            co_return;
        }
        const QJsonObject serverInfo = co_await VpnNativeCalls::getConnectedServerInfo();
        if (!self)
            co_return;
        showConnected(serverInfo);
        // Picks up a connection whose start was not seen, such as one already up when the manager
        // was created. The proxy guard starts then.
        if (!connectionUp_)
            connectionUp(serverInfo);
        co_await updateActiveConnections();
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("检查VPN状态失败: ") + textOf(error));
    }
}

QCoro::Task<void> VpnManager::updateActiveConnections()
{
    const QPointer<VpnManager> self(this);
    // Checked again before counting, so no count is stored for a connection that ended during the
    // earlier awaits.
    const bool connected = co_await VpnNativeCalls::isVpnConnected();
    if (!self || !connected)
        co_return;
    co_await storeActiveConnectionCount();
}

QCoro::Task<void> VpnManager::storeActiveConnectionCount()
{
    const QPointer<VpnManager> self(this);
    const int count = co_await VpnNativeCalls::getActiveConnectionCount();
    if (self)
        setStatsActiveConnections(count);
}

void VpnManager::setStatsActiveConnections(int count)
{
    // Counts reach stats only while it is running; otherwise they are dropped.
    if (stats_ && stats_->isRunning())
        stats_->setActiveConnections(count);
}

void VpnManager::connectionUp(const QJsonObject& serverInfo)
{
    const bool wasUp = connectionUp_;
    connectionUp_ = true;
    serverTitle_ = jsonTextForm(serverInfo.value(QStringLiteral("title")));
    liveRates_.start(serverTitle_);
    // A repeat call while already up restarts the live rates and tells the notifier again. It
    // leaves the proxy guard's per-connection state alone.
    if (!wasUp)
        proxyGuard_.start();
    notifier_.connected(serverTitle_);
}

void VpnManager::connectionDown()
{
    // connectionUp_ is cleared before the guard stops. The guard's final empty notice then updates
    // shown_ without re-sending a connected status.
    connectionUp_ = false;
    proxyGuard_.stop();
    liveRates_.stop();
}

// The native side no longer reports the connection although nobody stopped it.
void VpnManager::connectionDropped()
{
    connectionDown();
    failover_.stop();
    shown_.problem.clear();
    if (tray_)
        tray_->setVpnStatus(false);
    notifier_.dropped();
}

void VpnManager::onCredentialsRefused(int refusals)
{
    if (!connectionUp_)
        return;
    // Refusals are ignored below kRefusalsBeforeRenewal or during a renewal. The first time, the
    // credentials are renewed. credentialsRenewed_ is reset on Connected and on a server switch;
    // until then, a further round of refusals shows the problem instead.
    if (refusals < kRefusalsBeforeRenewal || renewingCredentials_)
        return;
    if (credentialsRenewed_)
        showCredentialProblem();  // runs on by itself
    else
        renewCredentials();  // runs on by itself
}

// The stored proxy credentials may be out of date (changed password, new bundle): fetch the account
// again and start the connection again with what it says now.
QCoro::Task<void> VpnManager::renewCredentials()
{
    // Both flags are set before the first await, so refusals arriving meanwhile return early in
    // onCredentialsRefused.
    renewingCredentials_ = true;
    credentialsRenewed_ = true;
    const QPointer<VpnManager> self(this);
    AppLog::print(QStringLiteral("服务器多次拒绝代理凭据，正在重新获取用户数据"));
    co_await UserDataManager::refreshStoredAccount();
    if (!self)
        co_return;
    const ApiService::Credentials credentials = co_await ApiService::getVpnCredentials();
    if (!self)
        co_return;
    const QJsonObject server = co_await VpnNativeCalls::getConnectedServerInfo();
    if (!self)
        co_return;
    // If the connection went down during the awaits, switchServer is skipped and restarted is
    // false. showCredentialProblem then stops at its own connectionUp_ check. Missing credentials
    // are passed as empty strings.
    const bool restarted = connectionUp_
                           && co_await VpnNativeCalls::switchServer(server, credentials.username.value_or(QString()),
                                                                    credentials.password.value_or(QString()));
    if (!self)
        co_return;
    renewingCredentials_ = false;
    if (!restarted)
        co_await showCredentialProblem();
}

QCoro::Task<void> VpnManager::showCredentialProblem()
{
    const QPointer<VpnManager> self(this);
    const bool hasBundle = co_await ApiService::hasAvailableBundle();
    if (!self || !connectionUp_)
        co_return;
    // The bundle check chooses the text: one for a refused account while a bundle is available,
    // the other when none is left.
    setProblem(hasBundle ? QStringLiteral("服务器拒绝了账号凭据") : QStringLiteral("流量包已用完"));
}

void VpnManager::onUpstreamFailing()
{
    if (!connectionUp_ || isOperating_)
        return;
    failover_.check();  // runs on by itself
}

// After sleep or a network change a connection may be up on paper only: the server in use gets one
// probe (the failover moves on when it is dead), and the system proxy is written again, since a
// resume or a new network may have reset it.
QCoro::Task<void> VpnManager::checkAfterWake(QString why)
{
    if (!connectionUp_ || isOperating_)
        co_return;
    AppLog::print(why + QStringLiteral("，正在检查当前服务器和系统代理"));
    const QPointer<VpnManager> self(this);
    // The saved proxy mode is written again by name. A failure is only logged, and the server
    // probe still runs.
    const ProxyModeSetting::Mode mode = co_await ProxyModeSetting::load();
    // connectionUp_ is checked again after every await, because a disconnect can land while this
    // is suspended.
    if (!self || !connectionUp_)
        co_return;
    if (!co_await VpnNativeCalls::setProxyMode(ProxyModeSetting::nameOf(mode))) {
        if (!self)
            co_return;
        AppLog::print(QStringLiteral("唤醒后重新写入系统代理失败"));
    }
    if (!self || !connectionUp_)
        co_return;
    co_await failover_.check();
}

ServerFailover::Hooks VpnManager::failoverHooks()
{
    return ServerFailover::Hooks{
        .switched =
            [this](const QJsonObject& server) {
                // A new server clears the shown problem and allows one more credential renewal.
                shown_.problem.clear();
                credentialsRenewed_ = false;
                showConnected(server);
                serverTitle_ = jsonTextForm(server.value(QStringLiteral("title")));
                liveRates_.setServerTitle(serverTitle_);
                notifier_.switchedServer(serverTitle_);
            },
        .allServersDead = [this] { setProblem(QStringLiteral("所有服务器都无法连接")); },
        .serverBack =
            [this](const QJsonObject& server) {
                shown_.problem.clear();
                showConnected(server);
            },
    };
}

SystemProxyGuard::Hooks VpnManager::proxyGuardHooks()
{
    return SystemProxyGuard::connectionHooks(
        [this](const QString& notice, bool offerRestore) {
            // Stored even while down, so the next showConnected carries the guard's latest notice.
            // The card is re-sent only while up.
            shown_.proxyNotice = notice;
            shown_.proxyChanged = offerRestore;
            if (connectionUp_)
                showConnected(shown_.server);
        },
        [this](const QString& text) { notifier_.systemProxy(text); });
}

LiveRates::Sinks VpnManager::liveRatesSinks()
{
    return LiveRates::Sinks{
        .traffic =
            [this](const std::optional<TrafficRate::Sample>& traffic) {
                if (callbacks_.onTraffic)
                    callbacks_.onTraffic(traffic);
            },
        .summary =
            [this](const QString& summary) {
                if (tray_)
                    tray_->showConnectionSummary(summary);
            },
    };
}

QCoro::Task<bool> VpnManager::restoreSystemProxy() { return proxyGuard_.restore(); }

// shown_ holds the server, problem and proxy notice set elsewhere in this file, and each update
// sends it whole through onStatusChanged.
void VpnManager::showConnected(const QJsonObject& serverInfo)
{
    shown_.server = serverInfo;
    if (callbacks_.onStatusChanged)
        callbacks_.onStatusChanged(true, shown_.toMap());
}

void VpnManager::setProblem(const QString& problem)
{
    // Problems reported after the connection went down are dropped.
    if (!connectionUp_)
        return;
    shown_.problem = problem;
    showConnected(shown_.server);
}

}  // namespace tavonix::app
