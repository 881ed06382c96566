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

using namespace vpn_values;

// ---- speed test and selection ----

QCoro::Task<VpnService::SpeedResults> VpnService::testServerSpeed(QJsonArray servers)
{
    logVpn(kTagSpeed, QStringLiteral("开始测试服务器速度（TCP连接）"));
    bool errorMark = false;
    SpeedResults results;
    for (const QJsonValue& value : servers) {
        const QJsonObject entry = requireObject(value);
        const QString host = requireString(entry, QStringLiteral("host"));
        const qint64 port = requireInteger(entry, QStringLiteral("port"));
        const SpeedSample sample = co_await measureServer(host, port);
        setScore(results, host, sample.score);
        errorMark = errorMark || sample.failed;
    }
    if (errorMark)
        logVpn(kTagSpeed, QStringLiteral("警告: 服务器测试期间发生异常，结果可能不准确"));
    logVpn(kTagSpeed, QStringLiteral("服务器测试完成"));
    co_return results;
}

QCoro::Task<VpnService::SpeedSample> VpnService::measureServer(QString host, qint64 port)
{
    try {
        QList<QHostAddress> addresses;
        try {
            addresses = co_await lookUpHost(host);
        } catch (const std::exception& error) {
            ApiService::logError(kTagSpeed, QStringLiteral("域名解析出错: ") + host, errorText(error));
            co_return SpeedSample{kUnreachableScore, true};
        }
        if (addresses.isEmpty())
            co_return SpeedSample{kUnreachableScore, false};
        if (port < 1 || port > 65535)
            throw std::invalid_argument(
                ("RangeError: port " + QString::number(port) + " is not in 1..65535").toStdString());

        QTcpSocket socket;
        QElapsedTimer stopwatch;
        stopwatch.start();
        const bool connected = co_await connectWithin(socket, addresses.first(), static_cast<quint16>(port));
        const qint64 elapsed = stopwatch.elapsed();
        if (!connected) {
            socket.abort();
            co_return SpeedSample{kUnreachableScore, true};
        }
        co_await closeTestConnection(socket);
        co_return SpeedSample{static_cast<int>(std::min<qint64>(elapsed, kUnreachableScore)), false};
    } catch (const std::exception& error) {
        ApiService::logError(kTagSpeed,
                             QStringLiteral("测试服务器异常: ") + host + QLatin1Char(':') + QString::number(port),
                             errorText(error));
    }
    co_return SpeedSample{kUnreachableScore, true};
}

QCoro::Task<QList<QHostAddress>> VpnService::lookUpHost(QString host)
{
    // A literal address is its own answer; asking the resolver would only add a reverse lookup.
    const QHostAddress literal(host);
    if (!literal.isNull())
        co_return QList<QHostAddress>{literal};
    const std::optional<QHostInfo> info = co_await VpnHostLookup::lookup(host, Timing::current().hostLookupTimeout);
    if (!info)
        co_return QList<QHostAddress>{};
    if (info->error() != QHostInfo::NoError)
        throw std::runtime_error(info->errorString().toStdString());
    co_return info->addresses();
}

QCoro::Task<bool> VpnService::connectWithin(QTcpSocket& socket, QHostAddress address, quint16 port)
{
    // Waits for either outcome: a refusal ends the wait at once instead of after the time limit.
    const QDeadlineTimer deadline(Timing::current().speedTestConnectTimeout);
    socket.connectToHost(address, port);
    while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState) {
        const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
        if (left.count() == 0)
            break;
        const auto changed = co_await qCoro(&socket, &QAbstractSocket::stateChanged, left);
        if (!changed)
            break;
    }
    co_return socket.state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<void> VpnService::closeTestConnection(QTcpSocket& socket)
{
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        const auto closed =
            co_await qCoro(&socket, &QAbstractSocket::disconnected, Timing::current().speedTestConnectTimeout);
        if (!closed) {
            ApiService::logError(kTagSpeed, QStringLiteral("关闭socket出错"), socket.errorString());
            socket.abort();
        }
    }
}

VpnService::ServerEntry VpnService::withNormalisedTitle(ServerEntry entry)
{
    const QString titleKey = QStringLiteral("title");
    if (entry.contains(titleKey))
        entry.insert(titleKey, ensureCorrectEncoding(entry.value(titleKey)));
    return entry;
}

VpnService::ServerEntry VpnService::fastestEntry(const QJsonArray& servers, const SpeedResults& results)
{
    logVpn(kTagSelection, QStringLiteral("处理测速结果"));
    QString bestHost;
    int bestScore = kNoBestScoreYet;
    for (const auto& [host, score] : results) {
        if (score < bestScore) {
            bestHost = host;
            bestScore = score;
        }
    }
    logVpn(kTagSelection, QStringLiteral("最快的服务器: ") + bestHost + QStringLiteral(", 连接时间: ")
                              + QString::number(bestScore) + QStringLiteral("ms"));
    for (const QJsonValue& value : servers) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("host")).toString() != bestHost)
            continue;
        logVpn(kTagSelection, QStringLiteral("找到匹配的最快服务器配置: ")
                                  + jsonTextForm(entry.value(QStringLiteral("title"))) + QStringLiteral(" (") + bestHost
                                  + QStringLiteral(")"));
        return entry;
    }
    throw std::logic_error("the fastest host is missing from the server list");
}

// The server the user picked, when the catalogue still lists it; otherwise the speed test decides.
QCoro::Task<std::optional<VpnService::ServerEntry>> VpnService::preferredEntry(QJsonArray servers)
{
    const std::optional<ServerPreference::Choice> choice = co_await ServerPreference::load();
    if (!choice)
        co_return std::nullopt;
    for (const QJsonValue& value : servers) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("host")).toString() != choice->host)
            continue;
        logVpn(kTagSelection, QStringLiteral("使用用户选择的服务器: ") + choice->title + QStringLiteral(" (")
                                  + choice->host + QStringLiteral(")"));
        co_return withNormalisedTitle(entry);
    }
    logVpn(kTagSelection, QStringLiteral("用户选择的服务器已不在列表中，改为自动选择: ") + choice->host);
    co_return std::nullopt;
}

QCoro::Task<VpnService::ServerSelection> VpnService::selectFastestServer()
{
    try {
        const QJsonObject catalogue = co_await getServerList();
        const QJsonArray servers = requireArray(catalogue, QStringLiteral("servers"));
        const QString dns = requireString(catalogue, QStringLiteral("dns"));
        const qint64 dnsPort = optionalInteger(catalogue, QStringLiteral("dns_port"), kDefaultDnsPort);
        if (servers.isEmpty())
            throw AppException(QStringLiteral("没有可用的服务器"));
        logVpn(kTagSelection,
               QStringLiteral("获取到 ") + QString::number(servers.size()) + QStringLiteral(" 个服务器"));

        if (const std::optional<ServerEntry> chosen = co_await preferredEntry(servers)) {
            selectedServerSlot() = *chosen;
            co_return selectionOf(*chosen, dns, dnsPort);
        }

        if (servers.size() == 1) {
            const ServerEntry only = withNormalisedTitle(requireObject(servers.first()));
            selectedServerSlot() = only;
            logVpn(kTagSelection,
                   QStringLiteral("只有一个服务器，直接使用: ") + jsonTextForm(only.value(QStringLiteral("host"))));
            co_return selectionOf(only, dns, dnsPort);
        }

        const SpeedResults results = co_await testServerSpeed(servers);
        const ServerEntry fastest = withNormalisedTitle(fastestEntry(servers, results));
        selectedServerSlot() = fastest;
        co_return selectionOf(fastest, dns, dnsPort);
    } catch (const std::exception& error) {
        ApiService::logError(kTagSelection, QStringLiteral("选择服务器出错"), errorText(error));
        throw AppException(QStringLiteral("服务异常: ") + errorText(error));
    }
}

// ---- moving a running connection ----

QCoro::Task<bool> VpnService::probeServer(ServerEntry server)
{
    const QString host = server.value(QStringLiteral("host")).toString();
    const qint64 port = server.value(QStringLiteral("port")).toInteger();
    if (host.isEmpty() || port <= 0)
        co_return false;
    const SpeedSample sample = co_await measureServer(host, port);
    co_return sample.score < kUnreachableScore;
}

QCoro::Task<std::optional<VpnService::ServerEntry>> VpnService::fastestAnsweringServer(ServerEntry excluded)
{
    const auto isExcluded = [&excluded](const QJsonObject& entry) {
        return entry.value(QStringLiteral("host")).toString() == excluded.value(QStringLiteral("host")).toString()
               && entry.value(QStringLiteral("port")).toInteger() == excluded.value(QStringLiteral("port")).toInteger();
    };
    try {
        const QJsonObject catalogue = co_await getServerList();
        QJsonArray candidates;
        for (const QJsonValue& value : requireArray(catalogue, QStringLiteral("servers")))
            if (!isExcluded(requireObject(value)))
                candidates.append(value);
        if (candidates.isEmpty())
            co_return std::nullopt;
        const SpeedResults results = co_await testServerSpeed(candidates);
        const bool anyAnswered = std::any_of(results.begin(), results.end(), [](const QPair<QString, int>& result) {
            return result.second < kUnreachableScore;
        });
        if (!anyAnswered)
            co_return std::nullopt;
        co_return withNormalisedTitle(fastestEntry(candidates, results));
    } catch (const std::exception& error) {
        ApiService::logError(kTagSelection, QStringLiteral("寻找可用服务器出错"), errorText(error));
    }
    co_return std::nullopt;
}

}  // namespace tavonix::app
