#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace tavonix::app {

// Tells when the connection may have gone stale without anyone stopping it: the computer woke from
// sleep (logind's PrepareForSleep(false) on Linux, WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC on
// Windows) or the network changed (Qt's network information: reachability or transport medium,
// where the system offers a backend). Several signs close together make one "woke".
class NetworkWakeWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 1500;  // signs within this time make one

    NetworkWakeWatcher();
    ~NetworkWakeWatcher() override;

    // Watching the system's own signals; without them (no system bus, no backend) it stays silent.
    static std::unique_ptr<NetworkWakeWatcher> createForPlatform();

    // A sign from the system; `why` names it in the log.
    void notice(const QString& why);

signals:
    void woke(const QString& why);

private:
    void watchNetworkInformation();
    void watchPlatformResume();  // per system

    class PlatformWatch;
    std::unique_ptr<PlatformWatch> platform_;
    QString pendingWhy_;
    bool pending_ = false;
};

}  // namespace tavonix::app
