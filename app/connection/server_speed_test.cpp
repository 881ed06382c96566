/*
 * Times one TCP connect to each catalogue server and picks the quickest. testServerSpeed walks the
 * list, and for each host measureServer resolves the name (lookUpHost), connects under a deadline
 * (connectWithin) and closes again (closeTestConnection). Every outcome becomes a score in
 * milliseconds, capped at kUnreachableScore. fastestEntry maps the lowest score back to its
 * catalogue entry, and probeServer reuses the same measurement as a yes/no check.
 */
#include "connection/server_speed_test.h"

#include "common/app_log.h"
#include "common/json_text.h"
#include "common/timing.h"
#include "connection/vpn_host_lookup.h"
#include "connection/vpn_values.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>
#include <stdexcept>

namespace tavonix::app {

using namespace vpn_values;

namespace {

// Larger than kUnreachableScore, so a list where every host scored 10000 still has a best host:
// the first one, since the strict comparison never lets a tie replace it.
constexpr int kNoBestScoreYet = 999999;

void setScore(ServerSpeedTest::SpeedResults& results, const QString& host, int score)
{
    // A host listed twice keeps its first position and takes the later score.
    for (auto& [knownHost, knownScore] : results) {
        if (knownHost == host) {
            knownScore = score;
            return;
        }
    }
    results.append({host, score});
}

}  // namespace

QCoro::Task<ServerSpeedTest::SpeedResults> ServerSpeedTest::testServerSpeed(QJsonArray servers)
{
    logVpn(kTagSpeed, QStringLiteral("开始测试服务器速度（TCP连接）"));
    bool errorMark = false;
    SpeedResults results;
    for (const QJsonValue& value : servers) {
        const QJsonObject entry = requireObject(value);
        const QString host = requireString(entry, QStringLiteral("host"));
        const qint64 port = requireInteger(entry, QStringLiteral("port"));
        // Hosts are measured one after another, so the test takes longer as the list grows. A
        // failed sample only turns on the warning below; its score is kept either way.
        const SpeedSample sample = co_await measureServer(host, port);
        setScore(results, host, sample.score);
        errorMark = errorMark || sample.failed;
    }
    if (errorMark)
        logVpn(kTagSpeed, QStringLiteral("警告: 服务器测试期间发生异常，结果可能不准确"));
    logVpn(kTagSpeed, QStringLiteral("服务器测试完成"));
    co_return results;
}

QCoro::Task<ServerSpeedTest::SpeedSample> ServerSpeedTest::measureServer(QString host, qint64 port)
{
    try {
        QList<QHostAddress> addresses;
        try {
            // A lookup that throws counts as failed. A lookup that ran out of time comes back as
            // an empty list and only scores as unreachable.
            addresses = co_await lookUpHost(host);
        } catch (const std::exception& error) {
            AppLog::error(kTagSpeed, QStringLiteral("域名解析出错: ") + host, errorText(error));
            co_return SpeedSample{kUnreachableScore, true};
        }
        if (addresses.isEmpty())
            co_return SpeedSample{kUnreachableScore, false};
        // Checked only after the lookup. The throw is caught by the outer handler and scores as
        // failed, for example with port 70000.
        if (port < 1 || port > 65535)
            throw std::invalid_argument(
                ("RangeError: port " + QString::number(port) + " is not in 1..65535").toStdString());

        QTcpSocket socket;
        QElapsedTimer stopwatch;
        // The stopwatch starts after the lookup, so the score is the connect time alone.
        stopwatch.start();
        const bool connected = co_await connectWithin(socket, addresses.first(), static_cast<quint16>(port));
        const qint64 elapsed = stopwatch.elapsed();
        if (!connected) {
            socket.abort();
            co_return SpeedSample{kUnreachableScore, true};
        }
        co_await closeTestConnection(socket);
        // Capped so that a slow success never scores worse than unreachable: 12345 ms becomes
        // 10000.
        co_return SpeedSample{static_cast<int>(std::min<qint64>(elapsed, kUnreachableScore)), false};
    } catch (const std::exception& error) {
        AppLog::error(kTagSpeed, QStringLiteral("测试服务器异常: ") + host + QLatin1Char(':') + QString::number(port),
                      errorText(error));
    }
    co_return SpeedSample{kUnreachableScore, true};
}

QCoro::Task<QList<QHostAddress>> ServerSpeedTest::lookUpHost(QString host)
{
    // A literal address is its own answer; asking the resolver would only add a reverse lookup.
    const QHostAddress literal(host);
    if (!literal.isNull())
        co_return QList<QHostAddress>{literal};
    const std::optional<QHostInfo> info = co_await VpnHostLookup::lookup(host, Timing::current().hostLookupTimeout);
    // No info means the lookup time limit passed. That is reported as an empty list, not as an
    // error.
    if (!info)
        co_return QList<QHostAddress>{};
    if (info->error() != QHostInfo::NoError)
        throw std::runtime_error(info->errorString().toStdString());
    co_return info->addresses();
}

QCoro::Task<bool> ServerSpeedTest::connectWithin(QTcpSocket& socket, QHostAddress address, quint16 port)
{
    // Waits for either outcome: a refusal ends the wait at once instead of after the time limit.
    const QDeadlineTimer deadline(Timing::current().speedTestConnectTimeout);
    socket.connectToHost(address, port);
    // A stateChanged may announce an intermediate state such as ConnectingState, so the loop waits
    // again with whatever is left of the deadline.
    while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState) {
        const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
        if (left.count() == 0)
            break;
        const auto changed = co_await qCoro(&socket, &QAbstractSocket::stateChanged, left);
        // An empty result means the remaining time ran out with no state change. The socket is
        // left mid-connect, and measureServer aborts it.
        if (!changed)
            break;
    }
    co_return socket.state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<void> ServerSpeedTest::closeTestConnection(QTcpSocket& socket)
{
    socket.disconnectFromHost();
    // disconnectFromHost can reach UnconnectedState at once when nothing is left to write. Only
    // otherwise is disconnected awaited, bounded by the connect time limit.
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        const auto closed =
            co_await qCoro(&socket, &QAbstractSocket::disconnected, Timing::current().speedTestConnectTimeout);
        if (!closed) {
            AppLog::error(kTagSpeed, QStringLiteral("关闭socket出错"), socket.errorString());
            socket.abort();
        }
    }
}

QJsonObject ServerSpeedTest::fastestEntry(const QJsonArray& servers, const SpeedResults& results)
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
    // With empty results bestHost stays empty, so only an entry whose host reads as empty would
    // match; otherwise the logic_error below is thrown.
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

QCoro::Task<bool> ServerSpeedTest::probeServer(QJsonObject server)
{
    const QString host = server.value(QStringLiteral("host")).toString();
    const qint64 port = server.value(QStringLiteral("port")).toInteger();
    // Entries without a host or with a non-positive port are refused without any connect. This
    // includes VpnManager's placeholder entries.
    if (host.isEmpty() || port <= 0)
        co_return false;
    const SpeedSample sample = co_await measureServer(host, port);
    // A connect that took 10000 ms or more is capped to kUnreachableScore and so counts as not
    // answering.
    co_return sample.score < kUnreachableScore;
}

}  // namespace tavonix::app
