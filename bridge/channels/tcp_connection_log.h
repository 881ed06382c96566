#pragma once

#include "channels/tcp_connection_record.h"
#include "platform/bridge_log.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tavonix::bridge {

// Bounded list of recorded TCP connections, oldest first. Safe to use from any thread.
class TcpConnectionLog {
public:
    static constexpr std::size_t kCapacity = 1000;

    explicit TcpConnectionLog(LogSink log);

    void record(const std::string& sourceIp, std::int32_t sourcePort, const std::string& destIp, std::int32_t destPort,
                bool isRouted);
    std::vector<TcpConnectionRecord> snapshot() const;
    void clear();

private:
    const LogSink log_;
    mutable std::mutex mutex_;
    std::deque<TcpConnectionRecord> records_;
};

}  // namespace tavonix::bridge
