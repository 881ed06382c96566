/*
 * Serves the statistics channel's calls and turns the local proxy's once-a-second traffic report
 * into pushes to the application module. The totals live in the traffic source's shared
 * TrafficCounters, which platform-thread calls and statistics-thread reports both update. Each
 * report pushes the totals and clears the reported counts when the upstream generation has
 * changed. It then pushes new credential refusals, new upstream alarms and any pending
 * declined-DNS notice. Every push is posted to the platform thread and is dropped once the handler
 * is gone.
 */
#include "channels/stats_channel_handler.h"

#include "channels/channel_arguments.h"
#include "proxy/local_proxy_server.h"

#include <utility>

namespace tavonix::bridge {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::integerValue;

StatsChannelHandler::StatsChannelHandler(LogSink log, TrafficSource& traffic, engine::MethodChannel* pushChannel,
                                         PlatformPoster postToPlatform)
    : log_(std::move(log)), traffic_(traffic), pushChannel_(pushChannel), postToPlatform_(std::move(postToPlatform))
{}

EncodableValue StatsChannelHandler::statisticsMap(std::int64_t bytesSent, std::int64_t bytesReceived,
                                                  std::int32_t activeConnections)
{
    // The connection count goes in as a plain 32-bit value; only the two byte totals pass through
    // integerValue.
    return EncodableMap{{contract::key::kBytesSent, integerValue(bytesSent)},
                        {contract::key::kBytesReceived, integerValue(bytesReceived)},
                        {contract::key::kActiveConnections, activeConnections}};
}

void StatsChannelHandler::handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result)
{
    logInfo(log_, "收到统计数据通道调用: " + call.method());
    if (call.method() == contract::stats::kUpdateStats)
        updateStats(call.arguments(), *result);
    else if (call.method() == contract::stats::kGetStats)
        getStats(*result);
    else if (call.method() == contract::stats::kGetConnections)
        getConnections(*result);
    else if (call.method() == contract::stats::kCloseConnection)
        closeConnection(call.arguments(), *result);
    else
        result->notImplemented();
}

void StatsChannelHandler::updateStats(const EncodableValue& arguments, engine::MethodResult& result)
{
    const std::optional<ChannelArguments> values = ChannelArguments::from(arguments);
    if (!values) {
        result.error("INVALID_ARGUMENTS", "缺少必要参数");
        return;
    }
    const std::int64_t sent = values->integerOr(contract::key::kBytesSent);
    const std::int64_t received = values->integerOr(contract::key::kBytesReceived);
    logInfo(log_, "更新流量统计: 发送=" + std::to_string(sent) + " 接收=" + std::to_string(received));
    // The given amounts are added to the running totals rather than replacing them.
    counters().bytesSent += sent;
    counters().bytesReceived += received;
    result.success(true);
}

void StatsChannelHandler::getStats(engine::MethodResult& result)
{
    // The counters are refreshed from the proxy only while it runs. Otherwise the figures last
    // stored in the counters are answered.
    if (localProxyRunning()) {
        counters().activeConnectionCount = localProxy().getActiveConnections();
        counters().bytesSent = localProxy().getBytesSent();
        counters().bytesReceived = localProxy().getBytesReceived();
    }
    result.success(currentStatistics());
}

void StatsChannelHandler::getConnections(engine::MethodResult& result)
{
    engine::EncodableList connections;
    // Without a running proxy the answer is an empty list, not an error.
    if (localProxyRunning()) {
        for (const proxy::ConnectionInfo& connection : localProxy().getConnections()) {
            connections.emplace_back(
                EncodableMap{{contract::key::kId, connection.id},
                             {contract::key::kTarget, connection.target},
                             {contract::key::kBytesSent, integerValue(connection.bytesSent)},
                             {contract::key::kBytesReceived, integerValue(connection.bytesReceived)},
                             {contract::key::kAgeSeconds, integerValue(connection.ageSeconds)}});
        }
    }
    result.success(std::move(connections));
}

void StatsChannelHandler::closeConnection(const EncodableValue& arguments, engine::MethodResult& result)
{
    const std::optional<ChannelArguments> values = ChannelArguments::from(arguments);
    // Missing arguments, a missing id and any id of 0 or below are all refused the same way.
    const std::int32_t id = values ? values->int32Or(contract::key::kId, 0) : 0;
    if (id <= 0) {
        result.error("INVALID_ARGUMENTS", "缺少必要参数");
        return;
    }
    // False both when no proxy runs and when the proxy did not close that id.
    result.success(localProxyRunning() && localProxy().closeConnection(id));
}

void StatsChannelHandler::onTrafficTotals(std::int64_t bytesSent, std::int64_t bytesReceived)
{
    // A report carries totals, so it replaces the counters, unlike updateStats, which adds to
    // them.
    counters().bytesSent = bytesSent;
    counters().bytesReceived = bytesReceived;
    if (localProxyRunning()) {
        counters().activeConnectionCount = localProxy().getActiveConnections();
        logInfo(log_, "当前活跃连接数: " + std::to_string(counters().activeConnectionCount.load())
                          + ", 总发送: " + std::to_string(bytesSent) + ", 总接收: " + std::to_string(bytesReceived));
    }
    // The values of this report travel with it, whatever later reports change meanwhile.
    postToModule(contract::push::kStatsUpdate,
                 statisticsMap(bytesSent, bytesReceived, counters().activeConnectionCount.load()));
    // This runs before the two count pushes so that a new upstream's counts are measured from 0.
    // For example, with 5 refusals reported under the old generation, a new generation's 2 is
    // pushed rather than ignored.
    forgetReportsOfAnotherUpstream();
    pushNewCredentialRefusals();
    pushNewUpstreamAlarms();
    pushDnsChangeDeclined();
}

void StatsChannelHandler::forgetReportsOfAnotherUpstream()
{
    if (!localProxyRunning())
        return;
    const std::int32_t generation = localProxy().getUpstreamGeneration();
    // exchange stores the new generation and returns the old one. The starting value of -1 means
    // the first report with a running proxy always resets both counts.
    if (generationReported_.exchange(generation) == generation)
        return;
    refusalsReported_ = 0;
    upstreamAlarmsReported_ = 0;
}

void StatsChannelHandler::pushNewUpstreamAlarms()
{
    if (!localProxyRunning())
        return;
    const std::int32_t alarms = localProxy().getUpstreamAlarms();
    // The count is stored before the check, so a falling count becomes the new baseline. For
    // example, reported 3 and now 1 pushes nothing, and a later 2 is pushed.
    const std::int32_t reported = upstreamAlarmsReported_.exchange(alarms);
    // A count below the reported one belongs to a new run or a new upstream, which start again at 0.
    if (alarms == 0 || alarms <= reported)
        return;
    logError(log_, "目标代理连续连接失败，通知应用检查服务器");
    postToModule(contract::push::kUpstreamFailing, EncodableMap{{contract::key::kAlarms, alarms}});
}

void StatsChannelHandler::pushNewCredentialRefusals()
{
    if (!localProxyRunning())
        return;
    const std::int32_t refusals = localProxy().getCredentialRefusals();
    // The count is stored before the comparison, and any changed non-zero count is pushed. For
    // example, reported 4 and now 2 pushes 2.
    const std::int32_t reported = refusalsReported_.exchange(refusals);
    // A count below the reported one belongs to a new run, which starts again at 0.
    if (refusals == 0 || refusals == reported)
        return;
    logError(log_, "上游代理拒绝了代理凭据 (407)，累计次数: " + std::to_string(refusals));
    postToModule(contract::push::kUpstreamAuthRejected, EncodableMap{{contract::key::kRefusals, refusals}});
}

void StatsChannelHandler::pushDnsChangeDeclined()
{
    // exchange(false) clears the flag as it reads it, so each raise of the flag is pushed only
    // once.
    if (counters().dnsChangeDeclined.exchange(false))
        postToModule(contract::push::kDnsChangeDeclined, EncodableValue());
}

void StatsChannelHandler::postToModule(const char* method, EncodableValue arguments)
{
    // With no push channel or no poster the totals are still kept, but nothing is sent.
    if (pushChannel_ == nullptr || !postToPlatform_)
        return;
    // The task carries the method and arguments by value and holds a weak reference to alive_. If
    // the handler is destroyed before the platform thread runs the task, the expired reference
    // keeps it from touching `this`.
    postToPlatform_([this, alive = std::weak_ptr<const bool>(alive_), method, arguments = std::move(arguments)] {
        if (alive.expired())
            return;
        pushChannel_->invokeMethod(method, arguments);
    });
}

bool StatsChannelHandler::localProxyRunning() const
{
    // Null once the bridge is shut down, which counts as not running.
    const proxy::LocalProxyServer* proxy = traffic_.localProxy();
    return proxy && proxy->isRunning();
}

// Called only after localProxyRunning() held.
proxy::LocalProxyServer& StatsChannelHandler::localProxy() const { return *traffic_.localProxy(); }

TrafficCounters& StatsChannelHandler::counters() const { return traffic_.trafficCounters(); }

EncodableValue StatsChannelHandler::currentStatistics() const
{
    // Each counter is read on its own, so the three figures may come from different reports.
    return statisticsMap(counters().bytesSent.load(), counters().bytesReceived.load(),
                         counters().activeConnectionCount.load());
}

}  // namespace tavonix::bridge
