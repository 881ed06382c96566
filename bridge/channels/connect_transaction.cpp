#include "channels/connect_transaction.h"

#include "channels/vpn_channel_handler.h"

#include <utility>

namespace tavonix::bridge {

ConnectTransaction::ConnectTransaction(BridgeState& state, ApplyProxyMode applyProxyMode)
    : state_(state), applyProxyMode_(std::move(applyProxyMode))
{}

bool ConnectTransaction::run(const ChannelArguments& arguments)
{
    const std::string host = arguments.stringOr(contract::key::kProxyHost);
    const std::int32_t port = arguments.int32Or(contract::key::kProxyPort);
    const std::string dnsServer = arguments.stringOr(contract::key::kDnsServer);
    const std::string title = arguments.stringOr(contract::key::kServerTitle);
    // "dnsPort" is accepted and not used: the DNS tools set an address only.
    // Without a known "proxyMode" the mode last set stays (PAC unless "setProxyMode" said otherwise).
    if (const std::optional<ProxyMode> mode = proxyModeNamed(arguments.stringOr(contract::key::kProxyMode)))
        state_.proxyMode = *mode;

    logInfo(state_.log, "启动VPN连接到: " + host + ":" + std::to_string(port));
    // Ports above 65535 would wrap around to some other port of the upstream host.
    if (host.empty() || !isPortNumber(port)) {
        failConnecting("代理服务器配置无效");
        return false;
    }
    if (!startLocalProxy(host, port, arguments))
        return false;
    if (!applySystemProxy()) {
        undoLocalProxy();
        return false;
    }
    if (!applyDns(dnsServer)) {
        undoSystemProxy();
        undoLocalProxy();
        return false;
    }

    state_.vpnConnected = true;
    state_.traffic.activeConnectionCount = 1;
    state_.currentServer = {{contract::key::kHost, host},
                            {contract::key::kPort, std::to_string(port)},
                            {contract::key::kTitle, title.empty() ? VpnChannelHandler::kUnnamedServerTitle : title}};
    return true;
}

bool ConnectTransaction::startLocalProxy(const std::string& host, std::int32_t port, const ChannelArguments& arguments)
{
    // Said before listening, so the user learns which program to end; nothing of the system is touched.
    if (const std::optional<PortHolder> holder = otherHolderOfLocalPort()) {
        portTakenMessage_ = bridge::portTakenMessage(state_.options.localProxyPort, holder);
        failConnecting(portTakenMessage_.c_str());
        return false;
    }
    if (!state_.localProxy->start(state_.options.localProxyPort, host, static_cast<std::uint16_t>(port),
                                  arguments.stringOr(contract::key::kUsername),
                                  arguments.stringOr(contract::key::kPassword))) {
        if (state_.localProxy->listenerRefusedAccess()) {
            portTakenMessage_ = portReservedMessage(state_.options.localProxyPort);
            failConnecting(portTakenMessage_.c_str());
        } else if (const std::optional<PortHolder> holder = dualStackHolderOfLocalPort()) {
            portTakenMessage_ = bridge::portTakenMessage(state_.options.localProxyPort, holder);
            failConnecting(portTakenMessage_.c_str());
        } else {
            failConnecting("启动代理服务器失败");
        }
        return false;
    }
    logInfo(state_.log, "代理服务器启动成功在端口: " + std::to_string(state_.localProxy->boundPort()));
    reportIpv6Holder();
    return true;
}

bool ConnectTransaction::applySystemProxy()
{
    // The connection still works for programs pointed at the local proxy by hand.
    if (state_.systemProxy->leavesSystemAlone())
        return true;
    return applyProxyMode_(state_.proxyMode);
}

bool ConnectTransaction::applyDns(const std::string& dnsServer)
{
    if (dnsServer.empty())
        return true;  // the adapters keep what they have
    switch (state_.systemDns->trySetDnsServer(state_.dnsChange, dnsServer)) {
        case DnsSettings::SetResult::Set:
            logInfo(state_.log, "系统DNS设置成功: " + dnsServer);
            return true;
        case DnsSettings::SetResult::Declined:
            // The proxy works without the DNS server; the user is told that it was left as it was.
            state_.traffic.dnsChangeDeclined = true;
            return true;
        case DnsSettings::SetResult::Failed:
            break;
    }
    logError(state_.log, "设置系统DNS失败");
    return false;
}

void ConnectTransaction::undoSystemProxy()
{
    if (state_.systemProxyApplied())
        state_.systemProxy->resetPac();  // the flags stay: a later stop or teardown resets again
}

void ConnectTransaction::undoLocalProxy()
{
    state_.localProxy->stop();
    state_.vpnConnected = false;
}

void ConnectTransaction::failConnecting(const char* reason)
{
    logError(state_.log, reason);
    state_.vpnConnected = false;
}

std::optional<PortHolder> ConnectTransaction::otherHolderOfLocalPort() const
{
    if (state_.options.localProxyPort == 0 || state_.localProxy->isRunning())
        return std::nullopt;
    // A holder that is this process is our own listener of an earlier run; starting says what is wrong.
    return otherHolderOf(state_.options.localProxyPort, LoopbackAddress::Ipv4);
}

std::optional<PortHolder> ConnectTransaction::otherHolderOf(std::uint16_t port, LoopbackAddress address) const
{
    if (!state_.portHolders)
        return std::nullopt;
    std::optional<PortHolder> holder = state_.portHolders->holderOf(port, address);
    if (holder && holder->pid == currentProcessId())
        return std::nullopt;
    return holder;
}

// Asked after 127.0.0.1 could not be bound although no program holds it in the IPv4 table: a listener on
// every IPv6 address without IPV6_V6ONLY takes the IPv4 port too and shows in the IPv6 table alone.
std::optional<PortHolder> ConnectTransaction::dualStackHolderOfLocalPort() const
{
    if (state_.options.localProxyPort == 0)
        return std::nullopt;
    return otherHolderOf(state_.options.localProxyPort, LoopbackAddress::Ipv4ThroughIpv6);
}

// Asked only when the proxy could not take [::1]: programs that resolve "localhost" to ::1 reach the
// program holding it instead. A start that got [::1] looks up nobody (the lookup reads every process's
// descriptors on Linux).
void ConnectTransaction::reportIpv6Holder()
{
    if (state_.localProxy->listensOnIpv6Loopback())
        return;
    const std::uint16_t port = state_.localProxy->boundPort();
    if (const std::optional<PortHolder> holder = otherHolderOf(port, LoopbackAddress::Ipv6))
        logError(state_.log, ipv6PortTakenMessage(port, *holder));
}

}  // namespace tavonix::bridge
