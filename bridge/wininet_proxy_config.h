#pragma once

#include "proxy_config_backend.h"

namespace tavonix::bridge {

// The current user's LAN proxy configuration through WinINet's per-connection options.
class WinInetProxyConfig : public ProxyConfigBackend {
public:
    // Local and private addresses that stay direct with the proxy server.
    static constexpr const wchar_t* kBypassList = L"<local>;localhost;127.*;10.*;192.168.*";

    std::optional<std::string> useAutoConfigUrl(const std::string& url) override;
    // "HOST:PORT" for every protocol, with the bypass list.
    std::optional<std::string> useProxyServer(const std::string& host, std::uint16_t port) override;
    std::optional<std::string> useDirect() override;
};

}  // namespace tavonix::bridge
