#pragma once

#include "traffic/stats_push_listener.h"
#include "traffic/stats_push_subscription.h"
#include "traffic/traffic_rate.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <optional>

namespace tavonix::app {

// The live rates of a connection that is up: the native side's traffic totals turned into rates, for
// the screen and for the tray's tooltip. Listens to the statistics channel from construction until
// stopListening() or its end; between start() and stop() only.
class LiveRates : public StatsPushListener {
public:
    struct Sinks {
        // The rates while a connection is up; an empty optional when it ends. May be absent.
        std::function<void(const std::optional<TrafficRate::Sample>& traffic)> traffic;
        // The tray's tooltip: state, server and the two rates; empty when no connection is up. May be absent.
        std::function<void(const QString& summary)> summary;
    };

    explicit LiveRates(Sinks sinks);
    LiveRates(const LiveRates&) = delete;
    LiveRates& operator=(const LiveRates&) = delete;

    // A connection is up on the server with this title; a new one starts its rates afresh.
    void start(const QString& serverTitle);
    // The connection moved to another server.
    void setServerTitle(const QString& serverTitle) { serverTitle_ = serverTitle; }
    // The connection ended: no rates, the tooltip goes back to its idle text.
    void stop();
    void stopListening();

    void onTrafficTotals(qint64 bytesSent, qint64 bytesReceived) override;

    // The tray's tooltip while connected: state, server and the two rates.
    static QString connectionSummary(const QString& serverTitle, const TrafficRate::Sample& traffic);

private:
    Sinks sinks_;
    bool running_ = false;
    QString serverTitle_;
    TrafficRate rate_;
    QElapsedTimer clock_;
    // Last, so that it ends first: no push reaches a half-destroyed listener.
    StatsPushSubscription pushes_{this};
};

}  // namespace tavonix::app
