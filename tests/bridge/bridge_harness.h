#pragma once

#include "bridge/channels/setup_method_channels.h"
#include "bridge/channels/shutdown_bridge.h"
#include "bridge/dns/sysfs_adapter_source.h"
#include "engine/linked_messenger.h"
#include "engine/method_channel.h"
#include "fake_install_location.h"
#include "fake_sysfs_tree.h"
#include "recording_command_runner.h"
#include "recording_log.h"
#include "recording_proxy_config.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <optional>

namespace tavonix::bridge::testing {

// The bridge as the runner sets it up: real handlers on a platform thread behind a Qt messenger,
// the real local proxy on a free port, and fakes only at the OS boundary (proxy settings, a sysfs
// tree with one connected Ethernet adapter "eth0", the DNS tool, optionally the consent prompt). The
// test thread plays the application module's side with its own event loop.
class BridgeHarness {
public:
    static constexpr auto kWatchdog = std::chrono::seconds(20);

    // Without `elevation` the DNS tool runs with the test's own rights, as on Linux; without
    // `proxyReader` the proxy settings are taken to reach the desktop and never read back.
    explicit BridgeHarness(std::unique_ptr<ProxyConfigBackend> proxyConfig = nullptr,
                           std::unique_ptr<ProcessElevation> elevation = nullptr,
                           std::unique_ptr<ProxyConfigReader> proxyReader = nullptr)
    {
        engine::LinkedMessenger::link(appEnd, nativeEnd);
        tree.add({.name = "eth0", .driver = "e1000e"});
        journal->proxyProbe = [this] {
            const proxy::LocalProxyServer* proxy = channels ? vpn().localProxy() : nullptr;
            return proxy && proxy->isRunning();
        };

        platformContext->moveToThread(&platformThread);
        platformThread.start();
        SystemBackends backends{proxyConfig ? std::move(proxyConfig) : std::make_unique<RecordingProxyConfig>(journal),
                                std::make_unique<SysfsAdapterSource>(log.sink(), tree.classNet(),
                                                                     [] { return std::set<std::string>{"eth0"}; }),
                                std::make_unique<RecordingCommandRunner>(journal),
                                std::move(elevation),
                                std::make_unique<FakeInstallLocation>(),
                                std::move(proxyReader)};
        const VpnChannelOptions options{.localProxyPort = 0,
                                        .startVpnSettleTime = std::chrono::milliseconds(0),
                                        .stopVpnSettleTime = std::chrono::milliseconds(0)};
        channels = setupMethodChannels(nativeEnd, log.sink(), platformContext, std::move(backends), options);
    }

    ~BridgeHarness()
    {
        // Teardown on the platform thread, as the runner does it.
        QMetaObject::invokeMethod(
            platformContext,
            [this] {
                shutdownBridge(*channels);
                channels.reset();
            },
            Qt::BlockingQueuedConnection);
        platformThread.quit();
        platformThread.wait();
        delete platformContext;
    }

    // Invokes a method from the application side and turns this thread's event loop until the
    // answer arrives; fails the test (and answers nothing) when the watchdog fires first.
    engine::MethodReply call(engine::MethodChannel& channel, const std::string& method,
                             engine::EncodableValue arguments = {})
    {
        std::optional<engine::MethodReply> answer;
        QEventLoop loop;
        channel.invokeMethod(method, std::move(arguments), [&](engine::MethodReply reply) {
            answer = std::move(reply);
            loop.quit();
        });
        QTimer::singleShot(kWatchdog, &loop, &QEventLoop::quit);
        if (!answer)
            loop.exec();
        if (!answer) {
            ADD_FAILURE() << "no answer to " << method << " within the watchdog";
            return {};
        }
        return *answer;
    }
    engine::MethodReply vpnCall(const std::string& method, engine::EncodableValue arguments = {})
    {
        return call(vpnChannel, method, std::move(arguments));
    }
    engine::MethodReply statsCall(const std::string& method, engine::EncodableValue arguments = {})
    {
        return call(statsChannel, method, std::move(arguments));
    }

    // Turns this thread's event loop until `done` holds; false when the watchdog fired first.
    static bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWatchdog)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // The connection as the VPN handler holds it; its options may change between calls.
    VpnChannelHandler& vpn() const { return *channels->vpnHandler; }

    RecordingLog log;
    FakeSysfsTree tree;
    std::shared_ptr<SystemJournal> journal = std::make_shared<SystemJournal>();
    engine::LinkedMessenger appEnd;
    engine::LinkedMessenger nativeEnd;
    engine::MethodChannel vpnChannel{appEnd, contract::channel::kVpn};
    engine::MethodChannel statsChannel{appEnd, contract::channel::kStats};
    QThread platformThread;
    QObject* platformContext = new QObject;
    std::unique_ptr<BridgeChannels> channels;
};

}  // namespace tavonix::bridge::testing
