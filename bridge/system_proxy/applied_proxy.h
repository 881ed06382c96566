#pragma once

#include "system_proxy/proxy_mode.h"

#include <cstdint>
#include <string>

namespace tavonix::bridge {

// What a connection wrote into the system proxy configuration: the PAC URL, or the one proxy
// server of global mode. A later read compares the stores with exactly these values.
struct AppliedProxy {
    ProxyMode mode = ProxyMode::Pac;
    std::string autoConfigUrl;  // Pac only
    std::string host;           // Global only
    std::uint16_t port = 0;     // Global only

    static AppliedProxy pac(std::string url) { return {ProxyMode::Pac, std::move(url), {}, 0}; }
    static AppliedProxy global(std::string host, std::uint16_t port)
    {
        return {ProxyMode::Global, {}, std::move(host), port};
    }

    bool operator==(const AppliedProxy&) const = default;
};

}  // namespace tavonix::bridge
