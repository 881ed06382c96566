#pragma once

#include "channels/tcp_connection_log.h"
#include "contract/channel_contract.h"
#include "dns/dns_settings.h"
#include "platform/bridge_log.h"
#include "port/port_holder.h"
#include "proxy/local_proxy_server.h"
#include "system_proxy/applied_proxy.h"
#include "system_proxy/proxy_mode.h"
#include "system_proxy/system_proxy_settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavonix::bridge {

// The native state shared by the two channel handlers. Everything is touched on the platform
// thread only, except the traffic fields, which the proxy's statistics thread writes as well.
struct BridgeState {
    explicit BridgeState(LogSink log = proxy::writeToStandardStreams);

    static std::map<std::string, std::string> unconnectedServer();

    // The system proxy points at the local proxy, through the PAC or as the proxy server.
    bool systemProxyApplied() const { return pacApplied || globalProxyApplied; }

    const LogSink log;

    bool vpnConnected = false;
    std::map<std::string, std::string> currentServer = unconnectedServer();  // "port" holds decimal text
    std::atomic<std::int32_t> activeConnectionCount{0};
    std::atomic<std::int64_t> bytesSent{0};
    std::atomic<std::int64_t> bytesReceived{0};
    TcpConnectionLog tcpConnections;
    bool pacApplied = false;
    // The mode a connection applies (the application module's choice) and whether the system
    // proxy currently points at the local proxy as the one proxy server.
    ProxyMode proxyMode = ProxyMode::Pac;
    bool globalProxyApplied = false;
    // What the last successful change wrote; what the stores are compared with while a mode is applied.
    std::optional<AppliedProxy> appliedProxy;
    std::string dnsChangeMarker;  // "changed" while a DNS reset is due
    // The adapters whose DNS server this program set and has not handed back yet, in list order.
    std::vector<std::string> dnsChangedAdapters;
    // The user refused the administrator prompt of a connect, which went on without the DNS change.
    // Raised on the platform thread; the statistics push takes it to the application module.
    std::atomic<bool> dnsChangeDeclined{false};

    // Created by setupMethodChannels before the first call can arrive; live until shutdownBridge.
    std::unique_ptr<proxy::LocalProxyServer> localProxy;
    std::unique_ptr<SystemProxySettings> systemProxy;
    std::unique_ptr<DnsSettings> systemDns;
    // Names the program that holds the local port when it is taken; null: the message names none.
    std::unique_ptr<PortHolderLookup> portHolders = systemPortHolderLookup();

    // The local port of "startVpn" and the default of "startProxyServer"; tests use 0 (any free port).
    std::uint16_t localProxyPort = contract::kLocalProxyPort;
    // Waits before "startVpn" and "stopVpn" answer, so the system has taken up the new settings.
    std::chrono::milliseconds startVpnSettleTime{500};
    std::chrono::milliseconds stopVpnSettleTime{300};
};

}  // namespace tavonix::bridge
