#pragma once

#include "channels/tcp_connection_log.h"
#include "channels/traffic_counters.h"
#include "channels/vpn_channel_options.h"
#include "dns/dns_change.h"
#include "dns/dns_settings.h"
#include "platform/bridge_log.h"
#include "port/port_holder.h"
#include "proxy/local_proxy_server.h"
#include "system_proxy/applied_proxy.h"
#include "system_proxy/proxy_mode.h"
#include "system_proxy/system_proxy_settings.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavonix::bridge {

// What the VPN channel handler keeps of a connection. Touched on the platform thread only, except
// the traffic counters, which the proxy's statistics thread writes as well.
struct BridgeState {
    BridgeState(LogSink log, std::unique_ptr<SystemProxySettings> systemProxy, std::unique_ptr<DnsSettings> systemDns,
                VpnChannelOptions options);

    static std::map<std::string, std::string> unconnectedServer();

    // The system proxy points at the local proxy, through the PAC or as the proxy server.
    bool systemProxyApplied() const { return pacApplied || globalProxyApplied; }
    // Keeps what the system proxy settings accepted.
    void recordAppliedProxy(const AppliedProxy& applied);

    const LogSink log;
    VpnChannelOptions options;

    bool vpnConnected = false;
    std::map<std::string, std::string> currentServer = unconnectedServer();  // "port" holds decimal text
    TrafficCounters traffic;
    TcpConnectionLog tcpConnections;
    bool pacApplied = false;
    // The mode a connection applies (the application module's choice) and whether the system
    // proxy currently points at the local proxy as the one proxy server.
    ProxyMode proxyMode = ProxyMode::Pac;
    bool globalProxyApplied = false;
    // What the last successful change wrote; what the stores are compared with while a mode is applied.
    std::optional<AppliedProxy> appliedProxy;
    DnsChange dnsChange;

    // Live until the bridge is shut down.
    std::unique_ptr<proxy::LocalProxyServer> localProxy;
    const std::unique_ptr<SystemProxySettings> systemProxy;
    const std::unique_ptr<DnsSettings> systemDns;
    // Names the program that holds the local port when it is taken; null: the message names none.
    std::unique_ptr<PortHolderLookup> portHolders = systemPortHolderLookup();
};

}  // namespace tavonix::bridge
