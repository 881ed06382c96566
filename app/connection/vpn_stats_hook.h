#pragma once

namespace tavonix::app {

// The part of the usage statistics that the VPN manager feeds: the number of active connections,
// which only matters while the statistics are being reported.
class VpnStatsHook {
public:
    virtual ~VpnStatsHook() = default;
    virtual bool isRunning() const = 0;
    virtual void setActiveConnections(int count) = 0;
};

}  // namespace tavonix::app
