#include "connection/vpn_service.h"

#include "common/app_log.h"
#include "common/json_text.h"
#include "common/timing.h"
#include "connection/proxy_mode_setting.h"
#include "connection/vpn_native_calls.h"
#include "connection/vpn_values.h"
#include "contract/channel_contract.h"
#include "engine/platform_exception.h"

#include <QCoroSignal>
#include <QObject>
#include <QTimer>

namespace tavonix::app {

using namespace vpn_values;

namespace {

QCoro::Task<void> pause(std::chrono::milliseconds interval)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(interval);
    co_await qCoro(&timer, &QTimer::timeout);
}

}  // namespace

// The choice of a server against its time limit: whichever ends first decides. A choice that ends
// after the limit runs on and is left unused.
class VpnService::ServerChoice : public QObject {
    Q_OBJECT

public:
    std::optional<ServerSelection> selection;
    std::optional<QString> error;
    bool decided = false;
    QTimer fallbackTimer;

    void decide()
    {
        decided = true;
        fallbackTimer.stop();
        emit wasDecided();
    }

signals:
    void wasDecided();
};

VpnStatusStream& VpnService::connectionStateStream()
{
    // Lives as long as the process: listeners may outlast any screen.
    static VpnStatusStream* const stream = new VpnStatusStream;
    return *stream;
}

void VpnService::emitStatus(ConnectionStatus status, const QString& message, const std::optional<ServerEntry>& server)
{
    connectionStateStream().add(VpnStatusEvent{status, message, server});
}

void VpnService::logVpn(const QString& tag, const QString& text) { vpn_values::logVpn(tag, text); }

// ---- connecting ----

QCoro::Task<bool> VpnService::startVpn(QString username, QString password)
{
    try {
        logVpn(kTagVpn, QStringLiteral("正在启动VPN连接"));
        emitStatus(ConnectionStatus::SelectingServer, QStringLiteral("正在选择最佳服务器..."));
        connect(username, password);  // runs on; its outcome arrives as events
        co_return true;
    } catch (const std::exception& error) {
        AppLog::error(kTagVpn, QStringLiteral("启动VPN失败"), errorText(error));
        emitStatus(ConnectionStatus::Error, QStringLiteral("启动失败: ") + errorText(error));
    }
    co_return false;
}

// The connect, step by step: a server, the native start, the confirmation. Each step that fails has
// sent its error event and ends the connect.
QCoro::Task<void> VpnService::connect(QString username, QString password)
{
    const std::optional<ServerSelection> selection = co_await chooseServer();
    if (!selection)
        co_return;
    const std::optional<ServerEntry> server = co_await startWith(*selection, username, password);
    if (!server)
        co_return;
    co_await confirmConnected(*server);
}

// The fastest server, or the default one when choosing takes longer than its time limit.
QCoro::Task<std::optional<VpnService::ServerSelection>> VpnService::chooseServer()
{
    auto choice = std::make_shared<ServerChoice>();
    choice->fallbackTimer.setSingleShot(true);
    QObject::connect(&choice->fallbackTimer, &QTimer::timeout, choice.get(), [choice = choice.get()] {
        logVpn(kTagVpn, QStringLiteral("获取服务器超时，使用默认服务器"));
        choice->selection = ServerCatalogue::defaultSelection();
        choice->decide();
    });
    choice->fallbackTimer.start(Timing::current().serverChoiceFallback);
    runChoice(choice);  // runs on; it or the time limit decides
    if (!choice->decided)
        co_await qCoro(choice.get(), &ServerChoice::wasDecided);
    if (choice->error) {
        AppLog::error(kTagVpn, QStringLiteral("选择服务器失败"), *choice->error);
        emitStatus(ConnectionStatus::Error, QStringLiteral("无法选择服务器: ") + *choice->error);
        co_return std::nullopt;
    }
    co_return choice->selection;
}

QCoro::Task<void> VpnService::runChoice(std::shared_ptr<ServerChoice> choice)
{
    std::optional<ServerSelection> selection;
    std::optional<QString> error;
    try {
        selection = co_await ServerCatalogue::selectFastestServer();
    } catch (const std::exception& failure) {
        error = errorText(failure);
    }
    if (choice->decided)
        co_return;
    choice->selection = selection;
    choice->error = error;
    choice->decide();
}

// Hands the chosen server to the native side: the server when the native side started the connection.
QCoro::Task<std::optional<VpnService::ServerEntry>> VpnService::startWith(ServerSelection selection, QString username,
                                                                          QString password)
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

        // A named request: GCC 12 destroys a temporary argument of a co_await expression twice.
        VpnNativeCalls::StartRequest request{host, port, username, password, dns, dnsPort, title, proxyMode};
        const bool started = co_await VpnNativeCalls::startVpn(std::move(request));
        logVpn(kTagVpn, QStringLiteral("VPN启动结果: ") + (started ? QStringLiteral("true") : QStringLiteral("false")));
        if (!started) {
            emitStatus(ConnectionStatus::Error, QStringLiteral("连接失败"));
            co_return std::nullopt;
        }
        emitStatus(ConnectionStatus::ConnectingBackground, QStringLiteral("正在处理"), server);
        co_return server;
    } catch (const tavonix::engine::PlatformException& error) {
        AppLog::error(kTagVpn, QStringLiteral("VPN连接失败"), errorText(error));
        // The native side names the program that holds the local port: that is what the user can act on.
        const bool portTaken = error.code == contract::vpn::kPortInUseError && error.message;
        emitStatus(ConnectionStatus::Error,
                   portTaken ? QString::fromStdString(*error.message) : QStringLiteral("连接失败}"));
    } catch (const std::exception& error) {
        AppLog::error(kTagVpn, QStringLiteral("VPN连接失败"), errorText(error));
        emitStatus(ConnectionStatus::Error, QStringLiteral("连接失败}"));
    }
    co_return std::nullopt;
}

// Asks the native side every poll interval until it reports the connection, or gives up after the
// poll's attempts.
QCoro::Task<void> VpnService::confirmConnected(ServerEntry server)
{
    for (int attempt = 1;; ++attempt) {
        co_await pause(Timing::current().statusPollInterval);
        try {
            const bool connected = co_await VpnNativeCalls::isVpnConnected();
            if (connected) {
                emitStatus(ConnectionStatus::Connected,
                           QStringLiteral("已连接到 ") + jsonTextForm(server.value(QStringLiteral("title"))), server);
                co_return;
            }
            if (attempt >= Timing::current().statusPollAttempts) {
                emitStatus(ConnectionStatus::ConnectingTimeout, QStringLiteral("请检查网络"), server);
                co_return;
            }
        } catch (const std::exception& error) {
            AppLog::error(kTagVpn, QStringLiteral("轮询VPN状态出错"), errorText(error));
        }
    }
}

// ---- stopping ----

QCoro::Task<bool> VpnService::stopVpn()
{
    try {
        logVpn(kTagVpn, QStringLiteral("正在停止VPN连接"));
        emitStatus(ConnectionStatus::Disconnecting, QStringLiteral("正在结束"));
        const bool stopped = co_await VpnNativeCalls::stopVpn();
        logVpn(kTagVpn, QStringLiteral("VPN停止结果: ") + (stopped ? QStringLiteral("true") : QStringLiteral("false")));
        emitStatus(ConnectionStatus::Disconnected, QStringLiteral("已断开"));
        co_return stopped;
    } catch (const std::exception& error) {
        AppLog::error(kTagVpn, QStringLiteral("停止VPN失败"), errorText(error));
        emitStatus(ConnectionStatus::Error, QStringLiteral("失败: ") + errorText(error));
    }
    co_return false;
}

}  // namespace tavonix::app

#include "vpn_service.moc"
