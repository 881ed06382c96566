#pragma once

#include "bridge_log.h"
#include "proxy_config_backend.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavonix::bridge {

struct BridgeState;

// Points the current user's system proxy configuration at a PAC file or at one proxy server for
// everything (global mode), or back to direct.
class SystemProxySettings {
public:
    SystemProxySettings(std::unique_ptr<ProxyConfigBackend> backend, LogSink log);

    // Sets `state.pacApplied` when the system accepted the PAC URL; never clears it.
    bool setPacUrl(BridgeState& state, const std::string& url);
    // Sets `state.globalProxyApplied` when the system accepted the proxy server; never clears it.
    bool setGlobalProxy(BridgeState& state, const std::string& host, std::uint16_t port);
    bool resetPac();

private:
    const std::unique_ptr<ProxyConfigBackend> backend_;
    const LogSink log_;
};

}  // namespace tavonix::bridge
