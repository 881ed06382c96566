#pragma once

#include "proxy_limits.h"
#include "server_resources.h"
#include "upstream_proxy_config.h"

#include <string>
#include <string_view>

namespace tavonix::proxy {

class WakeSignal;

// What every step of one client session works with. Each log line of the session starts with
// `logPrefix`.
struct SessionContext {
    ServerResources server;
    const UpstreamProxyConfig& config;
    const ProxyTimeouts& timeouts;
    const ProxyLimits& limits;
    const WakeSignal* stopSignal;
    std::string logPrefix;

    void info(std::string_view text) const { server.info(logPrefix + std::string(text)); }
    void error(std::string_view text) const { server.error(logPrefix + std::string(text)); }

    // "Proxy-Authorization: Basic ...\r\n" when the configuration has both credentials, else empty.
    std::string proxyAuthorizationLine() const;
};

}  // namespace tavonix::proxy
