#pragma once

#include <QJsonObject>
#include <QCoroTask>

namespace tavonix::engine {
class BinaryMessenger;
}

// Pulls the local proxy's traffic totals from the native statistics channel. Only pulls: the native
// side's "onStatsUpdate" pushes are left unanswered on purpose.
class StatsMethodChannel {
public:
  static constexpr const char* kChannelName = "com.tavonix.app/stats";

  StatsMethodChannel() = delete;

  // The engine hands the messenger over at start; until then every request answers zeros.
  static void attachChannel(tavonix::engine::BinaryMessenger& messenger);
  static void detachChannel();

  // {"bytesSent": integer, "bytesReceived": integer}; both 0 when the native side gives nothing usable.
  static QCoro::Task<QJsonObject> getStats();
};
