#pragma once

#include "dns/adapter_dns_changer.h"
#include "dns/dns_change.h"
#include "dns/network_adapter_source.h"
#include "platform/bridge_log.h"
#include "platform/command_runner.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavonix::bridge {

// Sets the DNS server of the physical, connected Ethernet and Wi-Fi adapters, and hands exactly
// those adapters back to the DNS the network configured, even when they have gone down meanwhile.
class DnsSettings {
public:
    static constexpr std::array<std::string_view, 14> kVirtualAdapterKeywords{
        "Virtual",   "VMware", "VirtualBox", "Hyper-V",  "VPN",
        "Loopback",  "Tunnel", "TAP",        "TUN",      "Microsoft Wi-Fi Direct",
        "Bluetooth", "WSL",    "Docker",     "vEthernet"};

    enum class SetResult { Set, Failed, Declined };

    // Told which adapters a reset would hand back whenever that changes: before a change is made
    // (with the adapters about to be changed) and after it, so that a record kept from it survives
    // an unclean end of the program.
    using ResetDueListener = std::function<void(const std::vector<std::string>& adapters)>;

    DnsSettings(std::unique_ptr<NetworkAdapterSource> adapters, std::unique_ptr<AdapterDnsChanger> changer,
                LogSink log);
    // Changes the adapters with the tool run directly, with this process's own rights.
    DnsSettings(std::unique_ptr<NetworkAdapterSource> adapters, std::unique_ptr<CommandRunner> commands, LogSink log);

    // Each call reads `change` and brings it up to date with what it changed or handed back.
    // True when at least one adapter was set. Only a dotted IPv4 address is accepted.
    bool setDnsServer(DnsChange& change, const std::string& server);
    // The same, telling a refused administrator prompt (nothing changed, no reset due) from a failure.
    SetResult trySetDnsServer(DnsChange& change, const std::string& server);
    // True when nothing was due or at least one adapter was reset.
    bool resetDns(DnsChange& change);
    // For a change whose adapters are not known (a record that names none): hands every connected
    // physical adapter back. True when at least one was reset.
    bool resetEveryPhysicalAdapter(DnsChange& change);

    void setResetDueListener(ResetDueListener listener);

    static bool isDottedIpv4(std::string_view text);
    // An Ethernet or Wi-Fi adapter whose names carry no keyword of a virtual one: what a connect
    // changes, and all a reset may hand back.
    static bool isPhysical(const NetworkAdapter& adapter);
    // Up, with an address: the other half of what a connect changes.
    static bool isConnected(const NetworkAdapter& adapter);

private:
    bool skipsAsVirtual(const NetworkAdapter& adapter) const;
    std::vector<const NetworkAdapter*> adaptersToSet(const std::vector<NetworkAdapter>& adapters) const;
    std::vector<const NetworkAdapter*> changedAdaptersStillListed(const DnsChange& change,
                                                                  const std::vector<NetworkAdapter>& adapters) const;
    std::vector<const NetworkAdapter*> connectedPhysicalAdapters(const std::vector<NetworkAdapter>& adapters) const;
    SetResult setAdapters(DnsChange& change, const std::vector<const NetworkAdapter*>& targets,
                          const std::string& server);
    bool resetAdapters(DnsChange& change, const std::vector<const NetworkAdapter*>& targets);
    bool noteResets(DnsChange& change, const std::vector<const NetworkAdapter*>& targets,
                    const AdapterDnsChanger::Result& result) const;
    void noteResetDue(const std::vector<std::string>& adapters) const;

    const std::unique_ptr<NetworkAdapterSource> adapters_;
    const std::unique_ptr<AdapterDnsChanger> changer_;
    const LogSink log_;
    ResetDueListener resetDueListener_;
};

}  // namespace tavonix::bridge
