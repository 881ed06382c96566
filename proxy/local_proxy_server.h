#pragma once

#include "client_admission.h"
#include "proxy_limits.h"
#include "proxy_log.h"
#include "server_resources.h"
#include "socket.h"
#include "traffic_totals.h"
#include "tunnel_registry.h"
#include "upstream_proxy_config.h"
#include "worker_pool.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavonix::proxy {

// The local HTTP proxy: accepts clients on 127.0.0.1 and forwards every request through one
// upstream HTTP proxy with Basic proxy authentication. All public operations are called from one
// thread (the platform thread).
class LocalProxyServer {
public:
    using StatsCallback = std::function<void(std::int64_t bytesSent, std::int64_t bytesReceived)>;

    explicit LocalProxyServer(LogSink log = writeToStandardStreams, ProxyTimeouts timeouts = {},
                              ProxyLimits limits = {});
    ~LocalProxyServer();
    LocalProxyServer(const LocalProxyServer&) = delete;
    LocalProxyServer& operator=(const LocalProxyServer&) = delete;

    // Binds and listens before it returns: true means the port is ours and clients are accepted.
    // Port 0 takes any free port (see boundPort).
    bool start(std::uint16_t localPort, const std::string& upstreamHost, std::uint16_t upstreamPort,
               const std::string& username, const std::string& password);
    void stop();
    bool isRunning() const { return running.load(); }
    std::int32_t getActiveConnections() const { return registry_.size(); }
    std::int64_t getBytesSent() const { return totals_.sent(); }
    std::int64_t getBytesReceived() const { return totals_.received(); }
    // How many CONNECTs of the current run the upstream refused with 407 (credentials not accepted).
    std::int32_t getCredentialRefusals() const { return credentialRefusals_.load(); }
    // Installed once, before the first start.
    void setStatsCallback(StatsCallback callback) { statsCallback = std::move(callback); }
    // The port the current run listens on.
    std::uint16_t boundPort() const { return boundPort_.load(); }

private:
    Socket openListener(std::uint16_t port);
    void listenerLoop(Socket listener);
    void acceptClient(Socket& listener);
    // Sessions still reading or dispatching their request, and open tunnels.
    std::size_t clientsServed();
    void sessionEnded();
    void statsTimerLoop();
    // Ends the current run's threads: listener, sessions, statistics timer.
    void finishRun();

    const LogSink log_;
    UpstreamProxyConfig config;
    const ProxyTimeouts timeouts_;
    const ProxyLimits limits_;
    std::thread listenerThread;
    std::atomic<bool> running{false};
    // Sessions run on the worker pool; the listener counts those still running and `stop` waits for them.
    std::mutex sessionsMutex;
    std::condition_variable sessionsChanged;
    std::size_t activeSessions = 0;
    StatsCallback statsCallback;
    TrafficTotals totals_;
    std::atomic<std::int32_t> credentialRefusals_{0};
    std::thread statsTimerThread;
    std::atomic<bool> statsTimerRunning{false};
    std::mutex statsTimerMutex;
    std::condition_variable statsTimerWake;
    TunnelRegistry registry_{log_};
    WorkerPool workers_{kMaxIdleWorkers, kWorkerIdleTimeout};
    ServerResources resources_{registry_, totals_, workers_, log_, credentialRefusals_};
    ClientAdmission admission_{limits_.maxClients, resources_};
    std::optional<NetworkLibrary> network_;
    std::unique_ptr<WakeSignal> stopSignal_;
    std::atomic<std::uint16_t> boundPort_{0};

    static constexpr std::size_t kMaxIdleWorkers = 64;
    static constexpr std::chrono::milliseconds kWorkerIdleTimeout{30000};

    // Session numbers go on across runs, for the whole process.
    static std::atomic<std::int32_t> connectionCounter;
};

}  // namespace tavonix::proxy
