#pragma once

#include "system_proxy/proxy_config_backend.h"

#include <string>

namespace tavonix::bridge {

// The desktop's proxy settings through GSettings (`org.gnome.system.proxy`): "auto" with an
// autoconfig-url, "manual" with the HTTP and HTTPS proxy and the hosts that bypass it, or "none".
// Which store backs them (dconf, keyfile, memory) is GIO's choice.
class GSettingsProxyConfig : public ProxyConfigBackend {
public:
    static constexpr const char* kSchemaId = "org.gnome.system.proxy";

    std::optional<std::string> useAutoConfigUrl(const std::string& url) override;
    std::optional<std::string> useProxyServer(const std::string& host, std::uint16_t port) override;
    std::optional<std::string> useDirect() override;
};

}  // namespace tavonix::bridge
