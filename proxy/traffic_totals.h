#pragma once

#include <cstdint>
#include <mutex>

namespace tavonix::proxy {

// The byte totals of one proxy run, read by the statistics.
class TrafficTotals {
public:
    void addSent(std::int64_t bytes);
    void addReceived(std::int64_t bytes);
    void reset();
    std::int64_t sent() const;
    std::int64_t received() const;
    // Both totals read together, sent first.
    std::pair<std::int64_t, std::int64_t> snapshot() const;

private:
    mutable std::mutex countersMutex;
    std::int64_t bytesSentTotal = 0;
    std::int64_t bytesReceivedTotal = 0;
};

}  // namespace tavonix::proxy
