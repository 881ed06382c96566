#pragma once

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

}  // namespace tavonix::proxy
