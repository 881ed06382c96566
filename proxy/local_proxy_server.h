#pragma once

#include "client_admission.h"
#include "proxy_limits.h"
#include "proxy_log.h"
#include "server_resources.h"
#include "upstream_proxy_config.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavonix::proxy {

// The local HTTP proxy: accepts clients on 127.0.0.1 and forwards every request through one
// upstream HTTP proxy with Basic proxy authentication. An event loop per core (at most four) serves the
// clients, each client a coroutine on one loop. All public operations are called from one thread (the
// platform thread). The event loop stays out of this header, so that including it brings in none of
// the system's socket headers.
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
    // Ends every client connection, tunnels included, and returns once they are gone: nothing goes
    // out on the account's credentials afterwards.
    void stop();
    bool isRunning() const { return running.load(); }
    std::int32_t getActiveConnections() const { return resources_.sessions.relays(); }
    std::int64_t getBytesSent() const { return resources_.totals.sent(); }
    std::int64_t getBytesReceived() const { return resources_.totals.received(); }
    // How many CONNECTs of the current run the upstream refused with 407 (credentials not accepted).
    std::int32_t getCredentialRefusals() const { return resources_.credentialRefusals.load(); }
    // How many times in the current run (or since the last switch) a streak of upstream failures
    // said the upstream may be dead.
    std::int32_t getUpstreamAlarms() const { return resources_.upstreamHealth.alarms(); }
    // Changes with every start and every switch: the counts above then start again at 0.
    std::int32_t getUpstreamGeneration() const { return upstreamGeneration_.load(); }
    // Sends new sessions to another upstream (or the same one with other credentials) without closing
    // the listener: the open sessions, which belong to the old upstream, end first. False when no run
    // is listening.
    bool switchUpstream(const std::string& upstreamHost, std::uint16_t upstreamPort, const std::string& username,
                        const std::string& password);
    // Installed once, before the first start. Called on one of the engine's threads.
    void setStatsCallback(StatsCallback callback) { statsCallback = std::move(callback); }
    // The port the current run listens on.
    std::uint16_t boundPort() const { return boundPort_.load(); }
    // The last start could not bind because the system refused the address (on Windows: a port in a
    // range the system reserved for itself, as Hyper-V and WSL do).
    bool listenerRefusedAccess() const { return listenerRefusedAccess_.load(); }
    // The current run answers on [::1] too; false when the system has no IPv6 loopback or the port is
    // taken there.
    bool listensOnIpv6Loopback() const { return listensOnIpv6Loopback_.load(); }
    // The open tunnels and requests, largest traffic first.
    std::vector<ConnectionInfo> getConnections() const { return resources_.sessions.connections(); }
    // Ends one of them; false when it is already gone.
    bool closeConnection(std::int32_t id);

private:
    struct Run;

    bool openListener(Run& run, std::uint16_t port);
    // False when the system has no IPv6 loopback or the port is taken there: IPv4 goes on alone.
    bool openIpv6Listener(Run& run, std::uint16_t port);
    // Ends the current run: its clients, its listener, its timer and its threads.
    void finishRun();

    // Before what the runs and the sessions use it for.
    ServerResources resources_;
    std::atomic<bool> running{false};
    StatsCallback statsCallback;
    std::atomic<std::int32_t> upstreamGeneration_{0};
    ClientAdmission admission_{resources_.limits.maxClients, resources_};
    std::unique_ptr<Run> run_;
    std::atomic<std::uint16_t> boundPort_{0};
    std::atomic<bool> listenerRefusedAccess_{false};
    std::atomic<bool> listensOnIpv6Loopback_{false};

    // Session numbers go on across runs, for the whole process.
    static std::atomic<std::int32_t> connectionCounter;
};

}  // namespace tavonix::proxy
