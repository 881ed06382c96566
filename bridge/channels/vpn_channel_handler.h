#pragma once

#include "channels/bridge_state.h"
#include "channels/channel_arguments.h"
#include "channels/system_settings_in_use.h"
#include "channels/traffic_source.h"
#include "channels/vpn_channel_options.h"
#include "contract/channel_contract.h"
#include "engine/method_call.h"
#include "engine/method_result.h"
#include "port/port_holder.h"
#include "proxy/local_proxy_server.h"
#include "system_proxy/proxy_mode.h"
#include "system_proxy/system_proxy_reach.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavonix::bridge {

// The native end of "com.tavonix.app/vpn": starts and stops a connection (local proxy, system PAC,
// DNS) and answers questions about it. Runs on the platform thread, one call at a time; its waits
// and command runs block that thread only.
class VpnChannelHandler : public TrafficSource {
public:
    static constexpr const char* kUnnamedServerTitle = "未命名服务器";

    VpnChannelHandler(LogSink log, std::unique_ptr<SystemProxySettings> systemProxy,
                      std::unique_ptr<DnsSettings> systemDns, VpnChannelOptions options = {});

    void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);

    proxy::LocalProxyServer* localProxy() override { return state_.localProxy.get(); }
    TrafficCounters& trafficCounters() override;
    // The local proxy's once-a-second report goes to `callback`, on its statistics thread.
    void setTrafficCallback(proxy::LocalProxyServer::StatsCallback callback);
    void setDnsResetDueListener(DnsSettings::ResetDueListener listener);
    // For a restore of what an earlier run left changed, on the platform thread.
    SystemSettingsInUse systemSettings();
    // Undoes what a connection changed in the system and destroys the local proxy.
    void shutDown();

    // What a connection holds now, as the settings accepted it.
    bool pacApplied() const { return state_.pacApplied; }
    bool globalProxyApplied() const { return state_.globalProxyApplied; }
    bool systemProxyApplied() const { return state_.systemProxyApplied(); }
    ProxyMode proxyMode() const { return state_.proxyMode; }
    const DnsChange& dnsChange() const { return state_.dnsChange; }
    VpnChannelOptions& options() { return state_.options; }
    void setPortHolderLookup(std::unique_ptr<PortHolderLookup> lookup) { state_.portHolders = std::move(lookup); }

private:
    using Arguments = engine::EncodableValue;
    using Method = void (VpnChannelHandler::*)(const Arguments&, engine::MethodResult&);
    struct NamedMethod {
        const char* name;
        Method method;
    };
    static const NamedMethod kMethods[];

    void startVpn(const Arguments& arguments, engine::MethodResult& result);
    void stopVpn(const Arguments& arguments, engine::MethodResult& result);
    void isVpnConnected(const Arguments& arguments, engine::MethodResult& result);
    void getCurrentServer(const Arguments& arguments, engine::MethodResult& result);
    void getActiveConnectionCount(const Arguments& arguments, engine::MethodResult& result);
    void recordTcpConnection(const Arguments& arguments, engine::MethodResult& result);
    void getTcpConnections(const Arguments& arguments, engine::MethodResult& result);
    void clearTcpConnections(const Arguments& arguments, engine::MethodResult& result);
    void startProxyServer(const Arguments& arguments, engine::MethodResult& result);
    void stopProxyServer(const Arguments& arguments, engine::MethodResult& result);
    void resetSystemPac(const Arguments& arguments, engine::MethodResult& result);
    void setSystemDns(const Arguments& arguments, engine::MethodResult& result);
    void resetSystemDns(const Arguments& arguments, engine::MethodResult& result);
    void isProxyServerRunning(const Arguments& arguments, engine::MethodResult& result);
    void setProxyMode(const Arguments& arguments, engine::MethodResult& result);
    // Moves a running connection to another server (or the same one with new credentials); the
    // listener, the system proxy and the DNS change stay as they are.
    void switchServer(const Arguments& arguments, engine::MethodResult& result);
    // {"reach": string, "changed": bool}: where the applied system proxy takes effect, and whether
    // another program has changed it since.
    void getSystemProxyState(const Arguments& arguments, engine::MethodResult& result);
    // Writes the applied mode again into every store; false when none is applied or the write failed.
    void restoreSystemProxy(const Arguments& arguments, engine::MethodResult& result);

    // Points the system proxy at the local proxy in `mode`: a connect's step, a switch's and a restore's.
    bool applyProxyMode(ProxyMode mode);
    bool applyRoutePac();
    bool applyGlobalProxy();
    // Points the running connection's system proxy at `mode`; false when the system refused it.
    bool switchSystemProxy(ProxyMode mode);
    std::uint16_t localProxyPortInUse() const;
    SystemProxyReach systemProxyReach();
    // A mode of this connection is in the system proxy configuration now.
    bool appliedByThisConnection() const;
    bool localProxyRunning() const;
    void stopLocalProxyIfRunning();

    BridgeState state_;
    // The outside change now seen has been logged.
    bool outsideChangeLogged_ = false;
};

}  // namespace tavonix::bridge
