#pragma once

#include <cstdint>
#include <string>

namespace tavonix::bridge {

// One IPv4-capable network adapter as the DNS settings see it.
struct NetworkAdapter {
    static constexpr std::uint32_t kTypeEthernet = 6;   // IF_TYPE_ETHERNET_CSMACD
    static constexpr std::uint32_t kTypeWireless = 71;  // IF_TYPE_IEEE80211
    static constexpr std::uint32_t kTypeOther = 1;      // IF_TYPE_OTHER
    static constexpr std::uint32_t kTypeLoopback = 24;  // IF_TYPE_SOFTWARE_LOOPBACK
    static constexpr std::uint32_t kTypePpp = 23;       // IF_TYPE_PPP

    std::string friendlyName;
    std::string description;  // empty when the system gives none
    std::uint32_t interfaceType = kTypeOther;
    bool isUp = false;
    bool hasUnicastAddress = false;
};

}  // namespace tavonix::bridge
