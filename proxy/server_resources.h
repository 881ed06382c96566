#pragma once

#include "kernel_pipe_pool.h"
#include "proxy_limits.h"
#include "proxy_log.h"
#include "relay_buffer.h"
#include "session_table.h"
#include "traffic_totals.h"
#include "upstream_address.h"
#include "upstream_health.h"
#include "upstream_proxy_config.h"
#include "wire/http_grammar.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tavonix::proxy {

// What the sessions of a server share, owned by the server and living as long as it.
struct ServerResources {
    ServerResources(LogSink logSink, ProxyTimeouts proxyTimeouts, ProxyLimits proxyLimits)
        : log(std::move(logSink)), timeouts(proxyTimeouts), limits(proxyLimits)
    {}

    // Lines written from outside the event loops (start, stop, the listener); sessions write through
    // their loop.
    const LogSink log;
    const ProxyTimeouts timeouts;
    const ProxyLimits limits;
    // Replaced by every start and switch, never while sessions of a run are alive.
    UpstreamProxyConfig config;
    UpstreamAddress upstreamAddress;
    TrafficTotals totals;
    SessionTable sessions;
    RelayBufferPool buffers;
    KernelPipePool pipes;
    // CONNECTs the upstream answered with 407 in this run: the account's proxy credentials no longer work.
    std::atomic<std::int32_t> credentialRefusals{0};
    // Whether the upstream still answers; a streak of failures makes the module look for another server.
    UpstreamHealth upstreamHealth;

    // Lines carry text from clients (targets, host names): a control character in it must not reach the
    // terminal that shows the log.
    void info(std::string_view line) const { log(LogLevel::Info, escapeControlCharacters(line)); }
    void error(std::string_view line) const { log(LogLevel::Error, escapeControlCharacters(line)); }
    // The upstream refused or dropped an attempt before answering, or it answered. A refusal is logged
    // through the session's loop.
    void upstreamFailed(const LogSink& sessionLog);
    void upstreamAnswered();
};

}  // namespace tavonix::proxy
