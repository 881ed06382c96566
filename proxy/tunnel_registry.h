#pragma once

#include "proxy_log.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace tavonix::proxy {

class Tunnel;

// The live relays of a server (the active connection count) and the tunnels they belong to.
// Tunnels outlive `stop`; the server ends them through this registry before it goes away.
class TunnelRegistry {
public:
    explicit TunnelRegistry(const LogSink& log) : log_(log) {}

    void add(const std::string& relayId);
    void remove(const std::string& relayId);
    std::int32_t size() const;

    void track(Tunnel* tunnel);
    void untrack(Tunnel* tunnel);
    void relayStarted();
    // Tunnels whose relay has been started and has not finished.
    std::size_t openTunnels() const;
    // The last thing a relay thread does; afterwards it touches nothing of the server.
    void relayFinished();
    // Ends every open tunnel and waits until all relay threads are done.
    void endAllAndWait();

private:
    const LogSink& log_;
    mutable std::mutex registryMutex;
    std::set<std::string> tunnelRegistry;
    std::int32_t lastLoggedOpenCount = 0;
    std::int32_t lastLoggedCloseCount = 0;
    std::set<Tunnel*> liveTunnels;
    int relayThreads = 0;
    std::condition_variable relaysDone;
};

}  // namespace tavonix::proxy
