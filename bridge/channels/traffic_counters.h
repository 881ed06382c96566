#pragma once

#include <atomic>
#include <cstdint>

namespace tavonix::bridge {

// The connection's figures that both channels read and write: the platform thread and the proxy's
// statistics thread touch them alike.
struct TrafficCounters {
    std::atomic<std::int32_t> activeConnectionCount{0};
    std::atomic<std::int64_t> bytesSent{0};
    std::atomic<std::int64_t> bytesReceived{0};
    // The user refused the administrator prompt of a connect, which went on without the DNS change.
    // Raised on the platform thread; the statistics push takes it to the application module.
    std::atomic<bool> dnsChangeDeclined{false};
};

}  // namespace tavonix::bridge
