#pragma once

#include "bridge/channels/bridge_channels.h"
#include "bridge/channels/system_backends.h"
#include "bridge/restore/recorded_change_restore.h"
#include "bridge/restore/system_change_record.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace tavonix::engine {
class QtBinaryMessenger;
}

namespace tavonix::runner {

// The native end of the two method channels, served on the platform thread, and what a
// connection changed in the system. Creating it restores settings that an unclean end of the last
// run left behind; destroying it stops the local proxy and restores the system's settings.
class NativeBridge {
public:
    // `log` takes every line of the bridge and the local proxy.
    NativeBridge(engine::QtBinaryMessenger& messenger, SystemChangeRecord& record, bridge::SystemBackends backends,
                 bridge::LogSink log = proxy::writeToStandardStreams);
    NativeBridge(engine::QtBinaryMessenger& messenger, SystemChangeRecord& record, bridge::LogSink log);
    NativeBridge(const NativeBridge&) = delete;
    NativeBridge& operator=(const NativeBridge&) = delete;
    ~NativeBridge();

    QThread& platformThread() { return platformThread_; }

private:
    bridge::SystemBackends recordingChanges(bridge::SystemBackends backends);
    void runOnPlatformThread(const std::function<void()>& task);
    void restoreAfterUncleanExit();

    SystemChangeRecord& record_;
    // Taken before the backends go to the channels: the elevation goes with them.
    RestoringRights restoringRights_ = RestoringRights::User;
    QThread platformThread_;
    std::unique_ptr<QObject> platformContext_;
    const bridge::LogSink log_;
    std::unique_ptr<bridge::BridgeChannels> channels_;
};

}  // namespace tavonix::runner
