/*
 * Builds the bridge's two method channels and wires them together. The system proxy and DNS
 * settings go into the VPN handler. The statistics handler reads its traffic from the VPN handler
 * and pushes through the statistics channel, and the local proxy's traffic callback feeds the
 * statistics handler. Both call handlers are installed to run on the thread of `platformContext`,
 * and statistics pushes are queued to that thread too. The returned BridgeChannels owns every
 * channel and handler made here.
 */
#include "channels/setup_method_channels.h"

#include "engine/qt_binary_messenger.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <utility>

namespace tavonix::bridge {

namespace {

// Installs the call handler so that it runs on the platform thread, whichever thread sets it up.
void installOnPlatformThread(engine::BinaryMessenger& messenger, engine::MethodChannel& channel,
                             engine::MethodChannel::CallHandler handler, QObject* platformContext)
{
    // A QtBinaryMessenger takes the context along with the handler and delivers calls on that
    // context's thread itself, so no thread hop is needed here.
    if (auto* qtMessenger = dynamic_cast<engine::QtBinaryMessenger*>(&messenger)) {
        qtMessenger->setMessageHandler(channel.name(), engine::MethodChannel::wrapCallHandler(std::move(handler)),
                                       platformContext);
        return;
    }
    // Other messengers bind a handler to the thread that registers it.
    if (QThread::currentThread() == platformContext->thread()) {
        // Already on the platform thread, so the handler can be bound directly.
        channel.setMethodCallHandler(std::move(handler));
        return;
    }
    // From any other thread the registration runs on the platform thread while this thread waits
    // for it. That blocking wait is what lets the lambda hold `channel` and `handler` by
    // reference.
    QMetaObject::invokeMethod(
        platformContext, [&channel, &handler] { channel.setMethodCallHandler(std::move(handler)); },
        Qt::BlockingQueuedConnection);
}

// The poster holds the context through a QPointer, so tasks posted after the platform object is
// destroyed are dropped instead of being queued to a dangling object.
StatsChannelHandler::PlatformPoster posterFor(QObject* platformContext)
{
    return [context = QPointer<QObject>(platformContext)](std::function<void()> task) {
        if (context)
            QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
    };
}

}  // namespace

std::unique_ptr<BridgeChannels> setupMethodChannels(engine::BinaryMessenger& messenger, const LogSink& log,
                                                    QObject* platformContext, SystemBackends backends,
                                                    VpnChannelOptions options)
{
    // The order matters. The VPN handler must exist before the statistics handler, which keeps it
    // as its traffic source. Both handlers must exist before their call handlers capture raw
    // pointers to them.
    auto systemProxy =
        std::make_unique<SystemProxySettings>(std::move(backends.proxyConfig), log, std::move(backends.proxyReader));
    std::unique_ptr<DnsSettings> systemDns = makeDnsSettings(backends, log);

    auto channels = std::make_unique<BridgeChannels>();
    channels->vpnChannel = std::make_unique<engine::MethodChannel>(messenger, contract::channel::kVpn);
    channels->vpnHandler =
        std::make_unique<VpnChannelHandler>(log, std::move(systemProxy), std::move(systemDns), options);
    installOnPlatformThread(
        messenger, *channels->vpnChannel,
        [handler = channels->vpnHandler.get()](const engine::MethodCall& call,
                                               std::unique_ptr<engine::MethodResult> result) {
            handler->handleMethodCall(call, std::move(result));
        },
        platformContext);

    channels->statsChannel = std::make_unique<engine::MethodChannel>(messenger, contract::channel::kStats);
    channels->statsHandler = std::make_unique<StatsChannelHandler>(
        log, *channels->vpnHandler, channels->statsChannel.get(), posterFor(platformContext));
    installOnPlatformThread(
        messenger, *channels->statsChannel,
        [handler = channels->statsHandler.get()](const engine::MethodCall& call,
                                                 std::unique_ptr<engine::MethodResult> result) {
            handler->handleMethodCall(call, std::move(result));
        },
        platformContext);

    // This is set last, once the statistics handler exists. The callback holds a raw pointer, so
    // that handler must outlive any report the local proxy can still make.
    channels->vpnHandler->setTrafficCallback(
        [handler = channels->statsHandler.get()](std::int64_t sent, std::int64_t received) {
            handler->onTrafficTotals(sent, received);
        });

    logInfo(log, "Method Channels已设置");
    return channels;
}

std::unique_ptr<BridgeChannels> setupMethodChannels(engine::BinaryMessenger& messenger, const LogSink& log,
                                                    QObject* platformContext)
{
    // Uses the platform's own backends and the default VPN options.
    return setupMethodChannels(messenger, log, platformContext, makeSystemBackends(log));
}

}  // namespace tavonix::bridge
