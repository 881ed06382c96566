#pragma once

#include "bridge_log.h"
#include "command_runner.h"
#include "network_adapter_source.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavonix::bridge {

struct BridgeState;

// Sets the DNS server of the physical, connected Ethernet and Wi-Fi adapters, and hands them back
// to the DNS the network configured.
class DnsSettings {
public:
    static constexpr std::array<std::string_view, 14> kVirtualAdapterKeywords{
        "Virtual", "VMware", "VirtualBox", "Hyper-V", "VPN", "Loopback", "Tunnel",
        "TAP", "TUN", "Microsoft Wi-Fi Direct", "Bluetooth", "WSL", "Docker", "vEthernet"};
    static constexpr const char* kChangedMarker = "changed";

    DnsSettings(std::unique_ptr<NetworkAdapterSource> adapters, std::unique_ptr<CommandRunner> commands, LogSink log);

    // True when at least one adapter was set. Only a dotted IPv4 address is accepted.
    bool setDnsServer(BridgeState& state, const std::string& server);
    // True when nothing was due or at least one adapter was reset.
    bool resetDns(BridgeState& state);

    static bool isDottedIpv4(std::string_view text);

private:
    bool skipsAsVirtual(const NetworkAdapter& adapter) const;
    bool setOneAdapter(const NetworkAdapter& adapter, const std::string& server);
    bool resetOneAdapter(const NetworkAdapter& adapter);

    const std::unique_ptr<NetworkAdapterSource> adapters_;
    const std::unique_ptr<CommandRunner> commands_;
    const LogSink log_;
};

}  // namespace tavonix::bridge
