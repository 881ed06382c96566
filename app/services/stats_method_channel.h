#pragma once

#include <QJsonObject>
#include <QCoroTask>

class StatsPushListener;

namespace tavonix::engine {
class BinaryMessenger;
}

// The native statistics channel: pulls the local proxy's traffic totals for the usage report, and
// hands the native side's pushes (totals once a second, credential refusals) to whoever shows them live.
class StatsMethodChannel {
public:
  static constexpr const char* kChannelName = "com.tavonix.app/stats";

  StatsMethodChannel() = delete;

  // The engine hands the messenger over at start; until then every request answers zeros.
  static void attachChannel(tavonix::engine::BinaryMessenger& messenger);
  static void detachChannel();

  // {"bytesSent": integer, "bytesReceived": integer}; both 0 when the native side gives nothing usable.
  static QCoro::Task<QJsonObject> getStats();

  // Listeners are not owned; remove one before it goes away.
  static void addPushListener(StatsPushListener* listener);
  static void removePushListener(StatsPushListener* listener);
};
