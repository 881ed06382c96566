/*
 * Keeps relay ids in a set under one mutex, and the set's size is the live count. add and remove
 * log that count only at certain steps.
 */
#include "tunnel_registry.h"

#include <cstdlib>

namespace tavonix::proxy {

void TunnelRegistry::add(const std::string& relayId)
{
    std::lock_guard lock(registryMutex);
    tunnelRegistry.insert(relayId);
    const auto count = static_cast<std::int32_t>(tunnelRegistry.size());
    // The first registration is always logged. After that, a line is written when the count has
    // moved more than 5 since the last logged open, or is a multiple of 10. For example, with 10
    // last logged, 13 is skipped and 16 is logged.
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
    // Removals have no first-time rule. A count of 0 is always logged, since 0 % 10 == 0.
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

}  // namespace tavonix::proxy
