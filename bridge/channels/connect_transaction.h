#pragma once

#include "channels/bridge_state.h"
#include "channels/channel_arguments.h"
#include "port/port_holder.h"
#include "system_proxy/proxy_mode.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavonix::bridge {

// One "startVpn": the local proxy, then the system proxy, then DNS. A step that fails undoes the
// steps before it, so a connect either holds whole or leaves the system as it found it.
class ConnectTransaction {
public:
    // Points the system proxy at the local proxy in `mode`; the VPN handler's own step, which a
    // mode switch and a restore take as well.
    using ApplyProxyMode = std::function<bool(ProxyMode mode)>;

    ConnectTransaction(BridgeState& state, ApplyProxyMode applyProxyMode);

    // False when a step failed and what it changed was rolled back.
    bool run(const ChannelArguments& arguments);
    // Why the local port could not be taken, when that was the failure; empty otherwise.
    const std::string& portTakenMessage() const { return portTakenMessage_; }

private:
    bool startLocalProxy(const std::string& host, std::int32_t port, const ChannelArguments& arguments);
    bool applySystemProxy();
    bool applyDns(const std::string& dnsServer);
    void undoSystemProxy();
    void undoLocalProxy();
    void failConnecting(const char* reason);

    // Another program holding the local port, when the system says which.
    std::optional<PortHolder> otherHolderOfLocalPort() const;
    std::optional<PortHolder> otherHolderOf(std::uint16_t port, LoopbackAddress address) const;
    std::optional<PortHolder> dualStackHolderOfLocalPort() const;
    // The proxy then answers on 127.0.0.1 alone; the log says which program keeps [::1] from it.
    void reportIpv6Holder();

    BridgeState& state_;
    const ApplyProxyMode applyProxyMode_;
    // Kept for the log call that takes a C string.
    std::string portTakenMessage_;
};

}  // namespace tavonix::bridge
