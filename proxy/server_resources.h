#pragma once

#include "proxy_log.h"

#include <atomic>
#include <cstdint>

#include <string>
#include <string_view>

namespace tavonix::proxy {

class TrafficTotals;
class TunnelRegistry;
class WorkerPool;

// The parts of a server that sessions and relays update; they live as long as the server.
struct ServerResources {
    TunnelRegistry& registry;
    TrafficTotals& totals;
    WorkerPool& workers;
    const LogSink& log;
    // CONNECTs the upstream answered with 407 in this run: the account's proxy credentials no longer work.
    std::atomic<std::int32_t>& credentialRefusals;

    void info(std::string_view line) const { log(LogLevel::Info, line); }
    void error(std::string_view line) const { log(LogLevel::Error, line); }
};

}  // namespace tavonix::proxy
