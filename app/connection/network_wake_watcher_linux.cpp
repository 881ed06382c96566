/*
 * Linux side of the platform resume: PlatformWatch subscribes to logind's PrepareForSleep on the
 * system bus and passes the after-wake edge to the watcher's notice, where it shares the settle
 * window with network signs.
 */
#include "connection/network_wake_watcher.h"

#include <QDBusConnection>

namespace tavonix::app {

// logind announces sleep on the system bus: PrepareForSleep(true) before, (false) after waking.
class NetworkWakeWatcher::PlatformWatch : public QObject {
    Q_OBJECT
public:
    explicit PlatformWatch(NetworkWakeWatcher& watcher) : watcher_(watcher)
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        // No system bus means no subscription, and resumes go unseen.
        if (!bus.isConnected())
            return;
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
    }

public slots:
    void prepareForSleep(bool goingToSleep)
    {
        // true arrives before sleeping; only the false that follows waking counts.
        if (!goingToSleep)
            watcher_.notice(QStringLiteral("系统已从睡眠中唤醒"));
    }

private:
    // The watcher owns this object through platform_, so the reference stays valid for its whole
    // life.
    NetworkWakeWatcher& watcher_;
};

NetworkWakeWatcher::NetworkWakeWatcher() = default;
NetworkWakeWatcher::~NetworkWakeWatcher() = default;

void NetworkWakeWatcher::watchPlatformResume() { platform_ = std::make_unique<PlatformWatch>(*this); }

}  // namespace tavonix::app

#include "network_wake_watcher_linux.moc"
