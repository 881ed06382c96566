#pragma once

#include "dns/network_adapter_source.h"
#include "platform/bridge_log.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace tavonix::bridge {

// Adapters from a sysfs class folder (normally /sys/class/net): one entry per interface, whose
// link leads to the device folder. IPv4 addresses come from the system's interface address list.
class SysfsAdapterSource : public NetworkAdapterSource {
public:
    // Names of the interfaces that hold at least one IPv4 address.
    using Ipv4InterfaceLister = std::function<std::set<std::string>()>;

    static constexpr const char* kDefaultRoot = "/sys/class/net";
    static constexpr const char* kVirtualDescription = "Virtual network device";

    explicit SysfsAdapterSource(LogSink log, std::filesystem::path root = kDefaultRoot,
                                Ipv4InterfaceLister ipv4Interfaces = systemIpv4Interfaces);

    std::optional<std::vector<NetworkAdapter>> listAdapters() override;

    static std::set<std::string> systemIpv4Interfaces();

private:
    NetworkAdapter readAdapter(const std::filesystem::path& entry, const std::set<std::string>& withIpv4) const;

    const LogSink log_;
    const std::filesystem::path root_;
    const Ipv4InterfaceLister ipv4Interfaces_;
};

}  // namespace tavonix::bridge
