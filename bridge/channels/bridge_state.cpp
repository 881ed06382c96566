#include "channels/bridge_state.h"

#include <utility>

namespace tavonix::bridge {

BridgeState::BridgeState(LogSink sink, std::unique_ptr<SystemProxySettings> proxySettings,
                         std::unique_ptr<DnsSettings> dnsSettings, VpnChannelOptions channelOptions)
    : log(std::move(sink)), options(channelOptions), tcpConnections(log),
      localProxy(std::make_unique<proxy::LocalProxyServer>(log)), systemProxy(std::move(proxySettings)),
      systemDns(std::move(dnsSettings))
{}

std::map<std::string, std::string> BridgeState::unconnectedServer()
{
    return {{"host", "未连接"}, {"port", "0"}, {"title", "未连接"}};
}

void BridgeState::recordAppliedProxy(const AppliedProxy& applied)
{
    // Never cleared here: only a stop, or a switch to the other mode, ends what was applied.
    if (applied.mode == ProxyMode::Global)
        globalProxyApplied = true;
    else
        pacApplied = true;
    appliedProxy = applied;
}

}  // namespace tavonix::bridge
