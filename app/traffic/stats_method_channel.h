#pragma once

#include "contract/channel_contract.h"
#include "traffic/active_connection.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>

#include <optional>

namespace tavonix::engine {
class BinaryMessenger;
}  // namespace tavonix::engine

namespace tavonix::app {

class StatsPushListener;

// The native statistics channel: pulls the local proxy's traffic totals for the usage report, and
// hands the native side's pushes (totals once a second, credential refusals) to whoever shows them live.
class StatsMethodChannel {
public:
    static constexpr const char* kChannelName = contract::channel::kStats;

    StatsMethodChannel() = delete;

    // The engine hands the messenger over at start; until then every request answers zeros.
    static void attachChannel(tavonix::engine::BinaryMessenger& messenger);
    static void detachChannel();

    // {"bytesSent": integer, "bytesReceived": integer}; both 0 when the native side gives nothing usable.
    static QCoro::Task<QJsonObject> getStats();

    // The local proxy's open tunnels and requests, in the native side's order; nothing when it cannot tell
    // (no connection channel, an error, an answer that is not a list). Entries without an id are left out.
    static QCoro::Task<std::optional<QList<ActiveConnection>>> getConnections();
    // Closes one of them; false when the native side knew no such connection or could not be reached.
    static QCoro::Task<bool> closeConnection(qint64 id);

    // Listeners are not owned; remove one before it goes away.
    static void addPushListener(StatsPushListener* listener);
    static void removePushListener(StatsPushListener* listener);
};

}  // namespace tavonix::app
