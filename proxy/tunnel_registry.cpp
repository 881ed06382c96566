#include "tunnel_registry.h"

#include "tunnel.h"

#include <cstdlib>

namespace tavonix::proxy {

void TunnelRegistry::add(const std::string& relayId)
{
    std::lock_guard lock(registryMutex);
    tunnelRegistry.insert(relayId);
    const auto count = static_cast<std::int32_t>(tunnelRegistry.size());
    if (lastLoggedOpenCount == 0 || std::abs(count - lastLoggedOpenCount) > 5 || count % 10 == 0) {
        log_(LogLevel::Info, "新的数据隧道注册: " + relayId + ", 当前活跃隧道数: " + std::to_string(count));
        lastLoggedOpenCount = count;
    }
}

void TunnelRegistry::remove(const std::string& relayId)
{
    std::lock_guard lock(registryMutex);
    tunnelRegistry.erase(relayId);
    const auto count = static_cast<std::int32_t>(tunnelRegistry.size());
    if (std::abs(count - lastLoggedCloseCount) > 5 || count % 10 == 0) {
        log_(LogLevel::Info, "数据隧道已关闭: " + relayId + ", 当前活跃隧道数: " + std::to_string(count));
        lastLoggedCloseCount = count;
    }
}

std::int32_t TunnelRegistry::size() const
{
    std::lock_guard lock(registryMutex);
    return static_cast<std::int32_t>(tunnelRegistry.size());
}

void TunnelRegistry::track(Tunnel* tunnel)
{
    std::lock_guard lock(registryMutex);
    liveTunnels.insert(tunnel);
}

void TunnelRegistry::untrack(Tunnel* tunnel)
{
    std::lock_guard lock(registryMutex);
    liveTunnels.erase(tunnel);
}

void TunnelRegistry::relayStarted()
{
    std::lock_guard lock(registryMutex);
    ++relayThreads;
}

std::size_t TunnelRegistry::openTunnels() const
{
    std::lock_guard lock(registryMutex);
    return static_cast<std::size_t>(relayThreads);
}

void TunnelRegistry::relayFinished()
{
    std::lock_guard lock(registryMutex);
    if (--relayThreads == 0)
        relaysDone.notify_all();
}

void TunnelRegistry::endAllAndWait()
{
    std::unique_lock lock(registryMutex);
    // A tracked tunnel has not closed its sockets yet (it untracks itself first), so shutting them
    // down here is safe.
    for (Tunnel* tunnel : liveTunnels)
        tunnel->tearDown();
    relaysDone.wait(lock, [this] { return relayThreads == 0; });
}

}  // namespace tavonix::proxy
