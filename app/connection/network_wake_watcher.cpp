/*
 * Builds the watcher and funnels every wake sign, from the network or from the platform, through
 * notice. The first sign arms a single-shot settle timer. Signs that arrive while it runs are
 * dropped. When the timer fires, woke is emitted once with the first sign's reason.
 */
#include "connection/network_wake_watcher.h"

#include <QNetworkInformation>
#include <QTimer>

namespace tavonix::app {

std::unique_ptr<NetworkWakeWatcher> NetworkWakeWatcher::createForPlatform()
{
    auto watcher = std::make_unique<NetworkWakeWatcher>();
    watcher->watchNetworkInformation();
    watcher->watchPlatformResume();
    return watcher;
}

void NetworkWakeWatcher::notice(const QString& why)
{
    if (pending_)
        return;  // the sign already waiting speaks for this one
    pending_ = true;
    pendingWhy_ = why;
    // This object is the timer's context, so the lambda does not run once the watcher is gone.
    // Example: signs at 0 ms and 1000 ms give one woke at 1500 ms with the first reason, and a
    // sign at 1600 ms opens a new window.
    QTimer::singleShot(kSettleMs, this, [this] {
        pending_ = false;
        emit woke(pendingWhy_);
    });
}

void NetworkWakeWatcher::watchNetworkInformation()
{
    // Uses an instance that is already loaded, otherwise tries to load a backend that reports
    // reachability. If neither works, there are no connections and no network signs.
    if (!QNetworkInformation::instance()
        && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    QNetworkInformation* information = QNetworkInformation::instance();
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                // Only a change to Online counts; losing the network raises no sign.
                if (reachability == QNetworkInformation::Reachability::Online)
                    notice(QStringLiteral("网络已恢复"));
            });
    connect(information, &QNetworkInformation::transportMediumChanged, this,
            [this] { notice(QStringLiteral("网络已切换")); });
}

}  // namespace tavonix::app
