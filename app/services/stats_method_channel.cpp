/*
 * Keeps one process-wide method channel to the native statistics side and turns its getStats
 * answer into a totals object. attachChannel replaces the channel held in a function-local static,
 * detachChannel drops it, and getStats awaits the native call. Any failure, including an
 * unattached channel or a malformed answer, is logged and answered with zero totals, so callers
 * always get both members.
 */
#include "services/stats_method_channel.h"

#include "app_exception.h"
#include "app_log.h"
#include "encodable_value.h"
#include "method_channel.h"
#include "method_channel_async.h"

#include <memory>
#include <stdexcept>
#include <string>

using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;

namespace {

std::unique_ptr<tavonix::engine::MethodChannel>& statsChannel() {
  static std::unique_ptr<tavonix::engine::MethodChannel> channel;
  return channel;
}

QJsonObject totals(qint64 sent, qint64 received) {
  return QJsonObject{{QStringLiteral("bytesSent"), sent}, {QStringLiteral("bytesReceived"), received}};
}

// An absent member counts as 0; a member of any other type than an integer is a failure.
qint64 integerMember(const EncodableMap& answer, const char* key) {
  const EncodableValue* value = tavonix::engine::findValue(answer, key);
  if (!value || value->isNull()) return 0;
  // Integers may arrive as 32 or 64 bits; both are accepted. Example: {"bytesSent": 5} yields 5
  // for bytesSent and 0 for the absent bytesReceived.
  if (const auto* small = std::get_if<int32_t>(value)) return *small;
  if (const auto* large = std::get_if<int64_t>(value)) return *large;
  throw std::runtime_error(std::string("type '") + key + "' is not an integer");
}

}  // namespace

void StatsMethodChannel::attachChannel(tavonix::engine::BinaryMessenger& messenger) {
  statsChannel() = std::make_unique<tavonix::engine::MethodChannel>(messenger, kChannelName);
}

void StatsMethodChannel::detachChannel() { statsChannel().reset(); }

QCoro::Task<QJsonObject> StatsMethodChannel::getStats() {
  try {
    if (!statsChannel()) throw std::runtime_error("MissingPluginException: the statistics channel is not attached");
    const EncodableValue answer = co_await tavonix::engine::invokeMethodAsync(*statsChannel(), "getStats");
    // A null answer gives zeros without a log line.
    if (answer.isNull()) co_return totals(0, 0);
    const auto* map = std::get_if<EncodableMap>(&answer);
    if (!map) throw std::runtime_error("the getStats answer is not a map");
    co_return totals(integerMember(*map, "bytesSent"), integerMember(*map, "bytesReceived"));
  } catch (const std::exception& error) {
    AppLog::print(QStringLiteral("StatsMethodChannel: getStats失败: ") + AppException::textOf(error));
  }
  co_return totals(0, 0);
}
