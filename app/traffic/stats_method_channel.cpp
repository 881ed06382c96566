/*
 * Bridges the native statistics method channel. attachChannel installs one process-wide channel
 * whose handler fans pushes out to the registered listeners: traffic totals, upstream credential
 * refusals, upstream failures and declined DNS changes. The three queries call the native side
 * through that same channel. Each query catches its own failures, logs them and returns a neutral
 * answer (zero totals, no list, or false), so callers never see an exception. A query made before
 * attachChannel or after detachChannel fails into that neutral answer.
 */
#include "traffic/stats_method_channel.h"

#include "common/app_exception.h"
#include "common/app_log.h"
#include "contract/channel_contract.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "engine/method_channel_async.h"
#include "traffic/stats_push_listener.h"

#include <algorithm>
#include <vector>

#include <memory>
#include <stdexcept>
#include <string>

namespace tavonix::app {

using tavonix::engine::EncodableList;
using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;
using tavonix::engine::integerValue;

namespace {

// A function-local static: the channel exists only after attachChannel and is released by
// detachChannel.
std::unique_ptr<tavonix::engine::MethodChannel>& statsChannel()
{
    static std::unique_ptr<tavonix::engine::MethodChannel> channel;
    return channel;
}

// The listeners are not owned. Pushes call through these raw pointers, so each listener must
// remove itself before it is destroyed.
std::vector<StatsPushListener*>& pushListeners()
{
    static std::vector<StatsPushListener*> listeners;
    return listeners;
}

QJsonObject totals(qint64 sent, qint64 received)
{
    return QJsonObject{{QStringLiteral("bytesSent"), sent}, {QStringLiteral("bytesReceived"), received}};
}

// An absent member counts as 0; a member of any other type than an integer is a failure.
qint64 integerMember(const EncodableMap& answer, const char* key)
{
    // A null value counts as absent; for example, {bytesSent: 10} with no bytesReceived yields
    // sent 10 and received 0.
    const EncodableValue* value = tavonix::engine::findValue(answer, key);
    if (!value || value->isNull())
        return 0;
    if (const std::optional<std::int64_t> number = tavonix::engine::integerOf(*value))
        return *number;
    throw std::runtime_error(std::string("type '") + key + "' is not an integer");
}

std::optional<qint64> optionalInteger(const EncodableMap& map, const char* key)
{
    const EncodableValue* value = tavonix::engine::findValue(map, key);
    // Unlike integerMember this never throws; a value of another type also gives no value.
    return value ? tavonix::engine::integerOf(*value) : std::nullopt;
}

std::optional<ActiveConnection> connectionOf(const EncodableValue& entry)
{
    const auto* map = std::get_if<EncodableMap>(&entry);
    if (!map)
        return std::nullopt;
    // An entry without an integer id is dropped. A missing or mistyped target becomes empty text,
    // and a missing or mistyped counter becomes 0.
    const std::optional<qint64> id = optionalInteger(*map, contract::key::kId);
    if (!id)
        return std::nullopt;
    const EncodableValue* target = tavonix::engine::findValue(*map, contract::key::kTarget);
    const auto* targetText = target ? std::get_if<std::string>(target) : nullptr;
    return ActiveConnection{*id, targetText ? QString::fromStdString(*targetText) : QString(),
                            optionalInteger(*map, contract::key::kBytesSent).value_or(0),
                            optionalInteger(*map, contract::key::kBytesReceived).value_or(0),
                            optionalInteger(*map, contract::key::kAgeSeconds).value_or(0)};
}

void deliverTotals(const EncodableValue& arguments)
{
    const auto* map = std::get_if<EncodableMap>(&arguments);
    // Arguments that are not a map are ignored. A mistyped counter throws from integerMember, and
    // handlePush logs it before any listener is told.
    if (!map)
        return;
    const qint64 sent = integerMember(*map, contract::key::kBytesSent);
    const qint64 received = integerMember(*map, contract::key::kBytesReceived);
    // A copy: a listener may remove itself while being told.
    for (StatsPushListener* listener : std::vector<StatsPushListener*>(pushListeners()))
        listener->onTrafficTotals(sent, received);
}

void deliverCredentialRefusal(const EncodableValue& arguments)
{
    const auto* map = std::get_if<EncodableMap>(&arguments);
    // Counts as one refusal when the arguments are not a map or carry no integer count.
    const int refusals = map ? static_cast<int>(optionalInteger(*map, contract::key::kRefusals).value_or(1)) : 1;
    for (StatsPushListener* listener : std::vector<StatsPushListener*>(pushListeners()))
        listener->onCredentialsRefused(refusals);
}

void deliverUpstreamFailing()
{
    for (StatsPushListener* listener : std::vector<StatsPushListener*>(pushListeners()))
        listener->onUpstreamFailing();
}

void deliverDnsChangeDeclined()
{
    for (StatsPushListener* listener : std::vector<StatsPushListener*>(pushListeners()))
        listener->onDnsChangeDeclined();
}

void handlePush(const tavonix::engine::MethodCall& call, std::unique_ptr<tavonix::engine::MethodResult> result)
{
    try {
        if (call.method() == contract::push::kStatsUpdate)
            deliverTotals(call.arguments());
        else if (call.method() == contract::push::kUpstreamAuthRejected)
            deliverCredentialRefusal(call.arguments());
        else if (call.method() == contract::push::kUpstreamFailing)
            deliverUpstreamFailing();
        else if (call.method() == contract::push::kDnsChangeDeclined)
            deliverDnsChangeDeclined();
        else {
            // An unknown method name gets notImplemented and returns here, skipping the success
            // answer below.
            result->notImplemented();
            return;
        }
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("StatsMethodChannel: 处理推送失败: ") + AppException::textOf(error));
    }
    // Reached for each known method even after a logged failure, so the native side always gets an
    // answer.
    result->success(EncodableValue());
}

}  // namespace

void StatsMethodChannel::attachChannel(tavonix::engine::BinaryMessenger& messenger)
{
    // A second attach replaces the earlier channel object.
    statsChannel() = std::make_unique<tavonix::engine::MethodChannel>(messenger, kChannelName);
    statsChannel()->setMethodCallHandler(handlePush);
}

void StatsMethodChannel::addPushListener(StatsPushListener* listener)
{
    // Adding the same listener twice is ignored, so one push reaches it once.
    if (std::find(pushListeners().begin(), pushListeners().end(), listener) == pushListeners().end())
        pushListeners().push_back(listener);
}

void StatsMethodChannel::removePushListener(StatsPushListener* listener)
{
    auto& listeners = pushListeners();
    // Erase-remove drops every occurrence; removing a listener that is not registered does
    // nothing.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void StatsMethodChannel::detachChannel()
{
    // Clears the handler first, then releases the channel. Detaching twice, or before attaching,
    // does nothing.
    if (statsChannel())
        statsChannel()->setMethodCallHandler({});
    statsChannel().reset();
}

QCoro::Task<QJsonObject> StatsMethodChannel::getStats()
{
    try {
        if (!statsChannel())
            throw std::runtime_error("MissingPluginException: the statistics channel is not attached");
        const EncodableValue answer =
            co_await tavonix::engine::invokeMethodAsync(*statsChannel(), contract::stats::kGetStats);
        // A null answer counts as no traffic yet and gives totals of 0 and 0 without a log line.
        if (answer.isNull())
            co_return totals(0, 0);
        const auto* map = std::get_if<EncodableMap>(&answer);
        if (!map)
            throw std::runtime_error("the getStats answer is not a map");
        co_return totals(integerMember(*map, contract::key::kBytesSent),
                         integerMember(*map, contract::key::kBytesReceived));
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("StatsMethodChannel: getStats失败: ") + AppException::textOf(error));
    }
    co_return totals(0, 0);
}

QCoro::Task<std::optional<QList<ActiveConnection>>> StatsMethodChannel::getConnections()
{
    try {
        if (!statsChannel())
            throw std::runtime_error("MissingPluginException: the statistics channel is not attached");
        const EncodableValue answer =
            co_await tavonix::engine::invokeMethodAsync(*statsChannel(), contract::stats::kGetConnections);
        // Unlike getStats, a null answer is not accepted here. It throws, is logged and yields no
        // list, which callers can tell apart from an empty list.
        const auto* list = std::get_if<EncodableList>(&answer);
        if (!list)
            throw std::runtime_error("the getConnections answer is not a list");
        QList<ActiveConnection> connections;
        for (const EncodableValue& entry : *list)
            if (const std::optional<ActiveConnection> connection = connectionOf(entry))
                connections.append(*connection);
        co_return connections;
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("StatsMethodChannel: getConnections失败: ") + AppException::textOf(error));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> StatsMethodChannel::closeConnection(qint64 id)
{
    try {
        if (!statsChannel())
            throw std::runtime_error("MissingPluginException: the statistics channel is not attached");
        // The id is sent as the only member of the argument map.
        const EncodableMap arguments{{EncodableValue(contract::key::kId), integerValue(id)}};
        const EncodableValue answer = co_await tavonix::engine::invokeMethodAsync(
            *statsChannel(), contract::stats::kCloseConnection, EncodableValue(arguments));
        const bool* closed = std::get_if<bool>(&answer);
        // Any answer other than a boolean true, including null, counts as not closed.
        co_return closed&&* closed;
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("StatsMethodChannel: closeConnection失败: ") + AppException::textOf(error));
    }
    co_return false;
}

}  // namespace tavonix::app
