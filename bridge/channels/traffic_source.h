#pragma once

#include "channels/traffic_counters.h"

namespace tavonix::proxy {
class LocalProxyServer;
}

namespace tavonix::bridge {

// What the statistics channel reads of the connection, on the platform thread and on the proxy's
// statistics thread.
class TrafficSource {
public:
    virtual ~TrafficSource() = default;

    // Null once the bridge is shut down.
    virtual proxy::LocalProxyServer* localProxy() = 0;
    virtual TrafficCounters& trafficCounters() = 0;
};

}  // namespace tavonix::bridge
