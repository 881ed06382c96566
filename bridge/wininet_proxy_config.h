#pragma once

#include "proxy_config_backend.h"

namespace tavonix::bridge {

// The current user's LAN proxy configuration through WinINet's per-connection options.
class WinInetProxyConfig : public ProxyConfigBackend {
public:
    std::optional<std::string> useAutoConfigUrl(const std::string& url) override;
    std::optional<std::string> useDirect() override;
};

}  // namespace tavonix::bridge
