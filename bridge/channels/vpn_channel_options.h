#pragma once

#include "contract/channel_contract.h"

#include <chrono>
#include <cstdint>

namespace tavonix::bridge {

// The VPN channel's fixed values; tests use a free port and no waits.
struct VpnChannelOptions {
    // The local port of "startVpn" and the default of "startProxyServer"; 0: any free port.
    std::uint16_t localProxyPort = contract::kLocalProxyPort;
    // Waits before "startVpn" and "stopVpn" answer, so the system has taken up the new settings.
    std::chrono::milliseconds startVpnSettleTime{500};
    std::chrono::milliseconds stopVpnSettleTime{300};
};

}  // namespace tavonix::bridge
