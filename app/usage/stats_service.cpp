/*
 * Keeps one process-wide statistics reporter. Between start and stop, it posts a JSON report of
 * the server, the byte totals, the connection count and the seconds since start, at the interval
 * Timing gives. start resets the counters, reads an initial connection count and only then starts
 * the timer. Each timeout calls reportStats, which needs a stored token and reads fresh values
 * only while the VPN is connected. stop sends one last report, stops the timer and clears the
 * running flag; every entry point works on the single instance.
 */
#include "usage/stats_service.h"

#include "account/api_service.h"
#include "common/app_constants.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "common/timing.h"
#include "connection/vpn_native_calls.h"
#include "connection/vpn_service.h"
#include "settings/settings_store.h"
#include "traffic/stats_method_channel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tavonix::app {

namespace {

// Reported as the server whenever the VPN is down or the connected host is empty.
const QString kNoServer = QStringLiteral("none");

QString quoted(const QString& text)
{
    // A one-element array is the shortest way to get the JSON escaping of a lone string.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // For a"b the array is ["a\"b"]; dropping the first and last byte leaves "a\"b", quotes
    // included.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

StatsService::StatsService()
{
    QObject::connect(&timer_, &QTimer::timeout, [] { reportStats(); });
}

StatsService& StatsService::instance()
{
    // Lives as long as the process: the VPN manager and the home screen may outlive each other.
    static StatsService* const service = new StatsService;
    return *service;
}

void StatsService::log(const QString& message) { AppLog::print(QStringLiteral("StatsService") + message); }

QCoro::Task<void> StatsService::start()
{
    StatsService& self = instance();
    // A second start while running changes nothing, not even the counters or the start time.
    if (self.isRunning_)
        co_return;
    self.isRunning_ = true;
    self.startTime_ = QDateTime::currentDateTime();
    self.bytesSent_ = 0;
    self.bytesReceived_ = 0;
    self.activeConnections_ = 0;
    co_await self.readInitialConnections();
    if (!self.isRunning_)
        co_return;  // stopped while the first question was out
    // The timer starts only after the initial read, so no report can run before the count is
    // known.
    self.timer_.start(Timing::current().statisticsReportInterval);
    log(QStringLiteral(": 统计服务已启动"));
}

QCoro::Task<void> StatsService::readInitialConnections()
{
    try {
        // When the VPN is down, the count stays at the 0 set by start.
        if (!co_await VpnNativeCalls::isVpnConnected())
            co_return;
        const int count = co_await VpnNativeCalls::getActiveConnectionCount();
        if (count > 0) {
            activeConnections_ = count;
            log(QStringLiteral(": 初始活跃连接数: ") + QString::number(count));
        }
    } catch (const std::exception& error) {
        log(QStringLiteral(": 获取初始连接数失败: ") + AppException::textOf(error));
    }
}

void StatsService::stop()
{
    StatsService& self = instance();
    if (!self.isRunning_)
        return;
    // Passes its running check before the flag is cleared below, so this last report goes out.
    reportStats();
    self.timer_.stop();
    self.isRunning_ = false;
    log(QStringLiteral(": 统计服务已停止"));
}

QCoro::Task<void> StatsService::reportStats()
{
    StatsService& self = instance();
    if (!self.isRunning_)
        co_return;
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        const std::optional<QString> token = store->getString(SettingsKeys::token);
        if (!token) {
            log(QStringLiteral(": 未找到token，无法上报统计数据"));
            co_return;
        }
        QString server = kNoServer;
        if (co_await VpnNativeCalls::isVpnConnected()) {
            server = co_await self.collectConnectedValues();
        } else {
            // While disconnected, the connection count is zeroed, but the byte totals keep their
            // last values.
            self.activeConnections_ = 0;
        }
        const QString report =
            reportJson(server, self.bytesSent_, self.bytesReceived_, self.activeConnections_, getDuration());
        log(QStringLiteral(": 准备上报统计数据: ") + report);
        co_await ApiService::postStatistics(*token, report);
        log(QStringLiteral(": 统计数据上报成功"));
    } catch (const std::exception& error) {
        log(QStringLiteral(": 上报统计数据失败: ") + AppException::textOf(error));
    }
}

// Reads the server, the traffic totals and the connection count; a zero read keeps the value held.
QCoro::Task<QString> StatsService::collectConnectedValues()
{
    // A failure here escapes to reportStats, which then posts nothing for this round.
    const QJsonObject info = co_await VpnNativeCalls::getConnectedServerInfo();
    // toVariant().toString() turns a numeric host into text as well.
    const QString host = info.value(QStringLiteral("host")).toVariant().toString();
    const QString server = host.isEmpty() ? kNoServer : host;
    try {
        const QJsonObject totals = co_await StatsMethodChannel::getStats();
        const qint64 sent = totals.value(QStringLiteral("bytesSent")).toInteger();
        const qint64 received = totals.value(QStringLiteral("bytesReceived")).toInteger();
        // A zero or missing total keeps the held value: 5000 held and 0 read stays 5000.
        if (sent > 0)
            bytesSent_ = sent;
        if (received > 0)
            bytesReceived_ = received;
        const int count = co_await VpnNativeCalls::getActiveConnectionCount();
        if (count > 0) {
            activeConnections_ = count;
            log(QStringLiteral(": 更新活跃连接数: ") + QString::number(count));
        }
    } catch (const std::exception& error) {
        log(QStringLiteral(": 无法从原生层获取统计数据: ") + AppException::textOf(error));
    }
    co_return server;
}

qint64 StatsService::getDuration()
{
    const StatsService& self = instance();
    if (!self.startTime_.isValid())
        return 0;
    // Whole seconds by integer division: 90 500 ms gives 90.
    return self.startTime_.msecsTo(QDateTime::currentDateTime()) / 1000;
}

QString StatsService::reportJson(const QString& server, qint64 sent, qint64 received, int connections, qint64 duration)
{
    // For example
    // {"server":"none","send":0,"recv":0,"connections":0,"duration":90,"platform":...}; the
    // numbers go in bare and the two texts JSON-quoted.
    return QStringLiteral("{\"server\":%1,\"send\":%2,\"recv\":%3,\"connections\":%4,\"duration\":%5,\"platform\":%6}")
        .arg(quoted(server))
        .arg(sent)
        .arg(received)
        .arg(connections)
        .arg(duration)
        .arg(quoted(AppConstants::getPlatformWithVersion()));
}

}  // namespace tavonix::app
