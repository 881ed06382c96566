#pragma once

#include "connection/vpn_stats_hook.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QTimer>

namespace tavonix::app {

// Reports the client's usage to the service once a period while the home screen is open: the server in
// use, the local proxy's traffic totals, the active connections, how long reporting has run and the
// platform. One reporter per process; the VPN manager feeds its connection count through the hook.
class StatsService : public VpnStatsHook {
public:
    // The process-wide reporter (also the VPN manager's statistics hook).
    static StatsService& instance();

    static QCoro::Task<void> start();
    // Sends one last report and ends reporting.
    static void stop();
    static QCoro::Task<void> reportStats();
    // Whole seconds since start; 0 when start never ran.
    static qint64 getDuration();

    // The report's JSON text, members in the order the service reads them.
    static QString reportJson(const QString& server, qint64 sent, qint64 received, int connections, qint64 duration);

    bool isRunning() const override { return isRunning_; }
    void setActiveConnections(int count) override { activeConnections_ = count; }
    int activeConnections() const { return activeConnections_; }

private:
    StatsService();

    static void log(const QString& message);
    QCoro::Task<void> readInitialConnections();
    QCoro::Task<QString> collectConnectedValues();

    bool isRunning_ = false;
    QDateTime startTime_;
    qint64 bytesSent_ = 0;
    qint64 bytesReceived_ = 0;
    int activeConnections_ = 0;
    QTimer timer_;
};

}  // namespace tavonix::app
