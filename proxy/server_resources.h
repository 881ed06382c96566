#pragma once

#include "proxy_log.h"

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

    void info(std::string_view line) const { log(LogLevel::Info, line); }
    void error(std::string_view line) const { log(LogLevel::Error, line); }
};

}  // namespace tavonix::proxy
