/*
 * Keeps the most recent kCapacity TCP connection records under one mutex and writes each record to
 * the log as it is added.
 */
#include "channels/tcp_connection_log.h"

#include "platform/local_time_text.h"

#include <utility>

namespace tavonix::bridge {

TcpConnectionLog::TcpConnectionLog(LogSink log) : log_(std::move(log)) {}

void TcpConnectionLog::record(const std::string& sourceIp, std::int32_t sourcePort, const std::string& destIp,
                              std::int32_t destPort, bool isRouted)
{
    // The entry and its log line are built, and the timestamp taken, before the lock is held. This
    // keeps the locked section short.
    TcpConnectionRecord entry{sourceIp, sourcePort, destIp, destPort, isRouted, currentLocalTimeText()};
    const std::string line = "记录TCP连接: " + sourceIp + ":" + std::to_string(sourcePort) + " -> " + destIp + ":"
                             + std::to_string(destPort) + " (路由: " + (isRouted ? "是" : "否") + ")";

    // The line is written under the lock so that the log shows records in list order.
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(entry));
    // The list grows by one record at a time, so dropping the oldest once keeps the size at
    // kCapacity.
    if (records_.size() > kCapacity)
        records_.pop_front();
    logInfo(log_, line);
}

std::vector<TcpConnectionRecord> TcpConnectionLog::snapshot() const
{
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so callers can read it without holding the lock.
    return {records_.begin(), records_.end()};
}

void TcpConnectionLog::clear()
{
    std::lock_guard lock(mutex_);
    records_.clear();
}

}  // namespace tavonix::bridge
