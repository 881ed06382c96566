#pragma once

#include "system_proxy/proxy_config_backend.h"

#include <functional>

namespace tavonix::bridge {

// The current user's LAN proxy configuration through WinINet's per-connection options. Dial-up and
// VPN connection entries keep settings of their own, which are left as they are.
class WinInetProxyConfig : public ProxyConfigBackend {
public:
    // Local and private addresses that stay direct with the proxy server.
    static constexpr const wchar_t* kBypassList = L"<local>;localhost;127.*;10.*;192.168.*";

    // InternetSetOptionW without an internet handle: option, buffer, length; false with the reason
    // in GetLastError. Tests put a recorder here.
    using SetOption = std::function<bool(unsigned long option, void* buffer, unsigned long length)>;
    static bool setOptionOfSystem(unsigned long option, void* buffer, unsigned long length);

    explicit WinInetProxyConfig(SetOption setOption = setOptionOfSystem);

    std::optional<std::string> useAutoConfigUrl(const std::string& url) override;
    // "HOST:PORT" for every protocol, with the bypass list.
    std::optional<std::string> useProxyServer(const std::string& host, std::uint16_t port) override;
    std::optional<std::string> useDirect() override;

private:
    std::optional<std::string> writeOptions(void* options, unsigned long count);

    const SetOption setOption_;
};

}  // namespace tavonix::bridge
