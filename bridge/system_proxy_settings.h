#pragma once

#include "bridge_log.h"
#include "proxy_config_backend.h"

#include <memory>
#include <string>

namespace tavonix::bridge {

struct BridgeState;

// Points the current user's system proxy configuration at a PAC file, or back to direct.
class SystemProxySettings {
public:
    SystemProxySettings(std::unique_ptr<ProxyConfigBackend> backend, LogSink log);

    // Sets `state.pacApplied` when the system accepted the PAC URL; never clears it.
    bool setPacUrl(BridgeState& state, const std::string& url);
    bool resetPac();

private:
    const std::unique_ptr<ProxyConfigBackend> backend_;
    const LogSink log_;
};

}  // namespace tavonix::bridge
