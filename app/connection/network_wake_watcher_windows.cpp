#include "connection/network_wake_watcher.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace tavonix::app {

// Windows tells every top-level window that the machine resumed: WM_POWERBROADCAST with
// PBT_APMRESUMEAUTOMATIC (sent on every resume, with or without a user at the keyboard).
class NetworkWakeWatcher::PlatformWatch : public QAbstractNativeEventFilter {
public:
    explicit PlatformWatch(NetworkWakeWatcher& watcher) : watcher_(watcher)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~PlatformWatch() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC)
            watcher_.notice(QStringLiteral("系统已从睡眠中唤醒"));
        return false;
    }

private:
    NetworkWakeWatcher& watcher_;
};

NetworkWakeWatcher::NetworkWakeWatcher() = default;
NetworkWakeWatcher::~NetworkWakeWatcher() = default;

void NetworkWakeWatcher::watchPlatformResume()
{
    if (QCoreApplication::instance())
        platform_ = std::make_unique<PlatformWatch>(*this);
}

}  // namespace tavonix::app
