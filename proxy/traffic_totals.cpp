/*
 * Keeps the sent and received byte totals behind one mutex, so writers and readers on any thread
 * see whole values. snapshot and reset work on both totals under a single lock, so a snapshot
 * never mixes values from before and after an add or reset.
 */
#include "traffic_totals.h"

namespace tavonix::proxy {

void TrafficTotals::addSent(std::int64_t bytes)
{
    std::lock_guard lock(countersMutex);
    bytesSentTotal += bytes;
}

void TrafficTotals::addReceived(std::int64_t bytes)
{
    std::lock_guard lock(countersMutex);
    bytesReceivedTotal += bytes;
}

void TrafficTotals::reset()
{
    std::lock_guard lock(countersMutex);
    bytesSentTotal = 0;
    bytesReceivedTotal = 0;
}

std::int64_t TrafficTotals::sent() const
{
    std::lock_guard lock(countersMutex);
    return bytesSentTotal;
}

std::int64_t TrafficTotals::received() const
{
    std::lock_guard lock(countersMutex);
    return bytesReceivedTotal;
}

std::pair<std::int64_t, std::int64_t> TrafficTotals::snapshot() const
{
    std::lock_guard lock(countersMutex);
    return {bytesSentTotal, bytesReceivedTotal};
}

}  // namespace tavonix::proxy
