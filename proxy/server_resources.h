#pragma once

#include "http_grammar.h"
#include "proxy_limits.h"
#include "proxy_log.h"
#include "upstream_proxy_config.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tavonix::proxy {

class RelayBufferPool;
class SessionTable;
class TrafficTotals;
class TunnelRegistry;
class UpstreamHealth;

// What the sessions of one proxy run share; it lives as long as the server.
struct ServerResources {
    TunnelRegistry& registry;
    TrafficTotals& totals;
    SessionTable& sessions;
    RelayBufferPool& buffers;
    const LogSink& log;
    // CONNECTs the upstream answered with 407 in this run: the account's proxy credentials no longer work.
    std::atomic<std::int32_t>& credentialRefusals;
    // Whether the upstream still answers; a streak of failures makes the module look for another server.
    UpstreamHealth& upstreamHealth;
    // Replaced by every start, never while sessions of a run are alive.
    const UpstreamProxyConfig& config;
    const ProxyTimeouts& timeouts;
    const ProxyLimits& limits;

    // Lines carry text from clients (targets, host names): a control character in it must not reach the
    // terminal that shows the log.
    void info(std::string_view line) const { log(LogLevel::Info, escapeControlCharacters(line)); }
    void error(std::string_view line) const { log(LogLevel::Error, escapeControlCharacters(line)); }
    // The upstream refused or dropped an attempt before answering, or it answered.
    void upstreamFailed() const;
    void upstreamAnswered() const;
};

}  // namespace tavonix::proxy
