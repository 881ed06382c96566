/*
 * Turns the cumulative traffic totals pushed by the statistics channel into per-second rates. This
 * happens only between start and stop, and each sample goes to whichever sinks are set.
 */
#include "traffic/live_rates.h"

#include "traffic/traffic_text.h"

namespace tavonix::app {

LiveRates::LiveRates(Sinks sinks) : sinks_(std::move(sinks)) { clock_.start(); }

void LiveRates::stopListening() { pushes_.end(); }

void LiveRates::start(const QString& serverTitle)
{
    serverTitle_ = serverTitle;
    // A second start while running only changes the title and keeps the rate history.
    if (running_)
        return;
    running_ = true;
    rate_.reset();
}

void LiveRates::stop()
{
    running_ = false;
    rate_.reset();
    // The sinks are told even when nothing was running, so each stop clears the screen and the
    // tooltip.
    if (sinks_.summary)
        sinks_.summary(QString());
    if (sinks_.traffic)
        sinks_.traffic(std::nullopt);
}

void LiveRates::onTrafficTotals(qint64 bytesSent, qint64 bytesReceived)
{
    if (!running_)
        return;
    const TrafficRate::Sample sample = rate_.add(bytesSent, bytesReceived, clock_.elapsed());
    if (sinks_.traffic)
        sinks_.traffic(sample);
    if (sinks_.summary)
        sinks_.summary(connectionSummary(serverTitle_, sample));
}

QString LiveRates::connectionSummary(const QString& serverTitle, const TrafficRate::Sample& traffic)
{
    return QStringLiteral("Tavonix - 已连接 · ") + serverTitle + QLatin1Char('\n')
           + TrafficText::rates(traffic.sentPerSecond, traffic.receivedPerSecond);
}

}  // namespace tavonix::app
