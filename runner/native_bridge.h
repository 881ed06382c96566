#pragma once

#include "bridge/bridge_front.h"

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
    explicit NativeBridge(engine::QtBinaryMessenger& messenger, bridge::LogSink log = proxy::writeToStandardStreams);
    NativeBridge(const NativeBridge&) = delete;
    NativeBridge& operator=(const NativeBridge&) = delete;
    ~NativeBridge();

    QThread& platformThread() { return platformThread_; }

private:
    void runOnPlatformThread(const std::function<void()>& task);
    void restoreAfterUncleanExit();

    const bridge::LogSink log_;
    QThread platformThread_;
    std::unique_ptr<QObject> platformContext_;
    std::unique_ptr<bridge::BridgeFront> bridge_;
};

}  // namespace tavonix::runner
