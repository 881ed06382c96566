#pragma once

#include "channels/traffic_source.h"
#include "contract/channel_contract.h"
#include "engine/encodable_value.h"
#include "engine/method_call.h"
#include "engine/method_channel.h"
#include "engine/method_result.h"
#include "platform/bridge_log.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavonix::bridge {

// The native end of "com.tavonix.app/stats": answers the traffic totals and pushes them to the
// application module as "onStatsUpdate" once a second while the local proxy runs, and
// "onUpstreamAuthRejected" when the upstream has newly refused the account's proxy credentials (407),
// "onUpstreamFailing" when a streak of attempts found the upstream refusing or dropping connections,
// and "onDnsChangeDeclined" once after a connect that went on without its DNS change because the
// user refused the administrator prompt.
class StatsChannelHandler {
public:
    // Runs a task on the platform thread, the only thread that sends channel messages.
    using PlatformPoster = std::function<void(std::function<void()>)>;

    // `pushChannel` may be null: then the totals are kept but not pushed.
    StatsChannelHandler(LogSink log, TrafficSource& traffic, engine::MethodChannel* pushChannel,
                        PlatformPoster postToPlatform);

    void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);

    // The local proxy's once-a-second report, on its statistics thread.
    void onTrafficTotals(std::int64_t bytesSent, std::int64_t bytesReceived);

    // Each total as a 32-bit integer when it fits and as a 64-bit integer otherwise, so totals
    // beyond 2 GiB arrive whole.
    static engine::EncodableValue statisticsMap(std::int64_t bytesSent, std::int64_t bytesReceived,
                                                std::int32_t activeConnections);

private:
    void updateStats(const engine::EncodableValue& arguments, engine::MethodResult& result);
    void getStats(engine::MethodResult& result);
    void getConnections(engine::MethodResult& result);
    void closeConnection(const engine::EncodableValue& arguments, engine::MethodResult& result);
    bool localProxyRunning() const;
    proxy::LocalProxyServer& localProxy() const;
    TrafficCounters& counters() const;
    engine::EncodableValue currentStatistics() const;
    // Reports the 407 refusals of the current run that were not pushed yet.
    void pushNewCredentialRefusals();
    void pushDnsChangeDeclined();
    // Reports the streaks of upstream failures of the current run that were not pushed yet.
    void pushNewUpstreamAlarms();
    // A new start or switch restarts the proxy's counts: what was reported of the old ones is void.
    void forgetReportsOfAnotherUpstream();
    void postToModule(const char* method, engine::EncodableValue arguments);

    const LogSink log_;
    TrafficSource& traffic_;
    engine::MethodChannel* const pushChannel_;
    const PlatformPoster postToPlatform_;
    // Refusals already pushed for the current run; only the statistics thread of a run touches it.
    std::atomic<std::int32_t> refusalsReported_{0};
    std::atomic<std::int32_t> upstreamAlarmsReported_{0};
    // The proxy's upstream generation the two counts above belong to.
    std::atomic<std::int32_t> generationReported_{-1};
    // Pushes still queued for the platform thread when this handler goes away are dropped.
    const std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace tavonix::bridge
