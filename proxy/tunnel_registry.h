#pragma once

#include "proxy_log.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace tavonix::proxy {

// The live relays of a server, one entry per direction of an open tunnel: the active connection count.
// Registrations and removals are logged, throttled so that busy periods do not write a line per tunnel.
class TunnelRegistry {
public:
    explicit TunnelRegistry(const LogSink& log) : log_(log) {}

    void add(const std::string& relayId);
    void remove(const std::string& relayId);
    std::int32_t size() const;

private:
    const LogSink& log_;
    mutable std::mutex registryMutex;
    std::set<std::string> tunnelRegistry;
    std::int32_t lastLoggedOpenCount = 0;
    std::int32_t lastLoggedCloseCount = 0;
};

}  // namespace tavonix::proxy
