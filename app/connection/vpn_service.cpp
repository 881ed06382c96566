#include "connection/vpn_service.h"

#include "account/api_service.h"
#include "account/service_http_client.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "common/deployment_config.h"
#include "common/json_text.h"
#include "common/timing.h"
#include "connection/proxy_mode_setting.h"
#include "connection/server_preference.h"
#include "connection/vpn_host_lookup.h"
#include "connection/vpn_values.h"
#include "contract/channel_contract.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "engine/method_channel_async.h"
#include "engine/platform_exception.h"
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavonix::app {

// Connecting and stopping: one start attempt with its fallback, the status events, the poll that
// confirms a connection.

using namespace vpn_values;

// ---- state ----

struct VpnService::StartAttempt {
    QString username;
    QString password;
    bool fallbackFired = false;
    QTimer fallbackTimer;
};

struct VpnService::StatusPoll {
    ServerEntry server;
    int attempts = 0;
    bool finished = false;
    QPointer<QTimer> timer;
};

VpnStatusStream& VpnService::connectionStateStream()
{
    // Lives as long as the process: listeners may outlast any screen.
    static VpnStatusStream* const stream = new VpnStatusStream;
    return *stream;
}

std::optional<VpnService::ServerEntry>& VpnService::selectedServerSlot()
{
    static std::optional<ServerEntry> selected;
    return selected;
}

std::optional<VpnService::ServerEntry> VpnService::selectedServer() { return selectedServerSlot(); }

void VpnService::emitStatus(ConnectionStatus status, const QString& message, const std::optional<ServerEntry>& server)
{
    connectionStateStream().add(VpnStatusEvent{status, message, server});
}

void VpnService::logVpn(const QString& tag, const QString& text)
{
    AppLog::print(QStringLiteral("VPN [") + tag + QStringLiteral("]: ") + text);
}

// ---- connecting ----

QCoro::Task<bool> VpnService::startVpn(QString username, QString password)
{
    try {
        logVpn(kTagVpn, QStringLiteral("正在启动VPN连接"));
        emitStatus(ConnectionStatus::SelectingServer, QStringLiteral("正在选择最佳服务器..."));
        auto attempt = std::make_shared<StartAttempt>();
        attempt->username = username;
        attempt->password = password;
        armFallback(attempt);
        chooseServerThenConnect(attempt);  // runs on; its outcome arrives as events
        co_return true;
    } catch (const std::exception& error) {
        ApiService::logError(kTagVpn, QStringLiteral("启动VPN失败"), errorText(error));
        emitStatus(ConnectionStatus::Error, QStringLiteral("启动失败: ") + errorText(error));
    }
    co_return false;
}

void VpnService::armFallback(const std::shared_ptr<StartAttempt>& attempt)
{
    // The timer belongs to the attempt and can fire only while the choice still holds the attempt.
    StartAttempt* const pending = attempt.get();
    pending->fallbackTimer.setSingleShot(true);
    QObject::connect(&pending->fallbackTimer, &QTimer::timeout, &pending->fallbackTimer, [pending] {
        pending->fallbackFired = true;
        logVpn(kTagVpn, QStringLiteral("获取服务器超时，使用默认服务器"));
        startVpnWithServer(defaultSelection(), pending->username, pending->password);
    });
    pending->fallbackTimer.start(Timing::current().serverChoiceFallback);
}

QCoro::Task<void> VpnService::chooseServerThenConnect(std::shared_ptr<StartAttempt> attempt)
{
    try {
        const ServerSelection selection = co_await selectFastestServer();
        if (attempt->fallbackFired)
            co_return;
        attempt->fallbackTimer.stop();
        startVpnWithServer(selection, attempt->username, attempt->password);
    } catch (const std::exception& error) {
        if (attempt->fallbackFired)
            co_return;
        attempt->fallbackTimer.stop();
        ApiService::logError(kTagVpn, QStringLiteral("选择服务器失败"), errorText(error));
        emitStatus(ConnectionStatus::Error, QStringLiteral("无法选择服务器: ") + errorText(error));
    }
}

QCoro::Task<void> VpnService::startVpnWithServer(ServerSelection selection, QString username, QString password)
{
    try {
        const ServerEntry server = selection.value(QStringLiteral("server")).toObject();
        const QString dns = selection.value(QStringLiteral("dns")).toString();
        const qint64 dnsPort = optionalInteger(selection, QStringLiteral("dns_port"), kDefaultDnsPort);
        const QJsonValue host = server.value(QStringLiteral("host"));
        const QJsonValue port = server.value(QStringLiteral("port"));
        const QJsonValue title = server.value(QStringLiteral("title"));
        logVpn(kTagVpn, QStringLiteral("已选择服务器: ") + jsonTextForm(title) + QStringLiteral(" (")
                            + jsonTextForm(host) + QLatin1Char(':') + jsonTextForm(port) + QLatin1Char(')'));
        logVpn(kTagVpn, QStringLiteral("使用DNS服务器: ") + dns + QLatin1Char(':') + QString::number(dnsPort));
        emitStatus(ConnectionStatus::Connecting, QStringLiteral("正在连接"), server);
        const QString proxyMode = ProxyModeSetting::nameOf(co_await ProxyModeSetting::load());

        const EncodableMap arguments{
            {EncodableValue(contract::key::kProxyHost), toEncodable(host)},
            {EncodableValue(contract::key::kProxyPort), toEncodable(port)},
            {EncodableValue(contract::key::kUsername), EncodableValue(username.toStdString())},
            {EncodableValue(contract::key::kPassword), EncodableValue(password.toStdString())},
            {EncodableValue(contract::key::kDnsServer), EncodableValue(dns.toStdString())},
            {EncodableValue(contract::key::kDnsPort), toEncodable(QJsonValue(dnsPort))},
            {EncodableValue(contract::key::kServerTitle), toEncodable(title)},
            {EncodableValue(contract::key::kProxyMode), EncodableValue(proxyMode.toStdString())},
        };
        const bool started = isTrue(co_await callNative(contract::vpn::kStartVpn, EncodableValue(arguments)));
        logVpn(kTagVpn, QStringLiteral("VPN启动结果: ") + (started ? QStringLiteral("true") : QStringLiteral("false")));
        if (!started) {
            emitStatus(ConnectionStatus::Error, QStringLiteral("连接失败"));
            co_return;
        }
        emitStatus(ConnectionStatus::ConnectingBackground, QStringLiteral("正在处理"), server);
        startVpnStatusPolling(server);
    } catch (const tavonix::engine::PlatformException& error) {
        ApiService::logError(kTagVpn, QStringLiteral("VPN连接失败"), errorText(error));
        // The native side names the program that holds the local port: that is what the user can act on.
        const bool portTaken = error.code == contract::vpn::kPortInUseError && error.message;
        emitStatus(ConnectionStatus::Error,
                   portTaken ? QString::fromStdString(*error.message) : QStringLiteral("连接失败}"));
    } catch (const std::exception& error) {
        ApiService::logError(kTagVpn, QStringLiteral("VPN连接失败"), errorText(error));
        emitStatus(ConnectionStatus::Error, QStringLiteral("连接失败}"));
    }
}

void VpnService::startVpnStatusPolling(ServerEntry server)
{
    auto poll = std::make_shared<StatusPoll>();
    poll->server = std::move(server);
    auto* timer = new QTimer;
    poll->timer = timer;
    // The connection holds the poll; deleting the timer when the poll ends releases both.
    QObject::connect(timer, &QTimer::timeout, timer, [poll] { pollOnce(poll); });
    timer->start(Timing::current().statusPollInterval);
}

void VpnService::finishPoll(StatusPoll& poll)
{
    poll.finished = true;
    if (poll.timer) {
        poll.timer->stop();
        poll.timer->deleteLater();
    }
}

QCoro::Task<void> VpnService::pollOnce(std::shared_ptr<StatusPoll> poll)
{
    try {
        const int attempt = ++poll->attempts;
        const bool connected = co_await isVpnConnected();
        // Checks overlap when the native side is slow; only the first verdict counts.
        if (poll->finished)
            co_return;
        if (connected) {
            finishPoll(*poll);
            emitStatus(ConnectionStatus::Connected,
                       QStringLiteral("已连接到 ") + jsonTextForm(poll->server.value(QStringLiteral("title"))),
                       poll->server);
        } else if (attempt >= Timing::current().statusPollAttempts) {
            finishPoll(*poll);
            emitStatus(ConnectionStatus::ConnectingTimeout, QStringLiteral("请检查网络"), poll->server);
        }
    } catch (const std::exception& error) {
        ApiService::logError(kTagVpn, QStringLiteral("轮询VPN状态出错"), errorText(error));
    }
}

// ---- stopping and queries ----

QCoro::Task<bool> VpnService::stopVpn()
{
    try {
        logVpn(kTagVpn, QStringLiteral("正在停止VPN连接"));
        emitStatus(ConnectionStatus::Disconnecting, QStringLiteral("正在结束"));
        const bool stopped = isTrue(co_await callNative(contract::vpn::kStopVpn));
        logVpn(kTagVpn, QStringLiteral("VPN停止结果: ") + (stopped ? QStringLiteral("true") : QStringLiteral("false")));
        emitStatus(ConnectionStatus::Disconnected, QStringLiteral("已断开"));
        co_return stopped;
    } catch (const std::exception& error) {
        ApiService::logError(kTagVpn, QStringLiteral("停止VPN失败"), errorText(error));
        emitStatus(ConnectionStatus::Error, QStringLiteral("失败: ") + errorText(error));
    }
    co_return false;
}

}  // namespace tavonix::app
