#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tavonix::proxy {

struct UpstreamProxyConfig {
    std::uint16_t localPort = 0;
    std::string upstreamHost;
    std::uint16_t upstreamPort = 0;
    std::string username;
    std::string password;

    bool hasCredentials() const { return !username.empty() && !password.empty(); }
};

// How long a session waits for its peers. Tests shorten them. A request head, the first or a later one
// on the same connection, must be complete `clientReceive` after it began (the first: after the accept).
struct ProxyTimeouts {
    std::chrono::milliseconds clientReceive{30000};
    std::chrono::milliseconds upstreamReply{30000};
    std::chrono::milliseconds upstreamSendReceive{10000};
    // A kept-alive plain HTTP connection with nothing moving either way between requests.
    std::chrono::milliseconds clientIdle{120000};
};

}  // namespace tavonix::proxy
