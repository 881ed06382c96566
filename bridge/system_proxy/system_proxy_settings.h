#pragma once

#include "platform/bridge_log.h"
#include "system_proxy/applied_proxy.h"
#include "system_proxy/proxy_config_backend.h"
#include "system_proxy/proxy_config_reader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavonix::bridge {

// Points the current user's system proxy configuration at a PAC file or at one proxy server for
// everything (global mode), or back to direct. Where the session forbids changes (run as root for
// another user, a machine-wide policy) it writes and resets nothing.
class SystemProxySettings {
public:
    // Without a reader the writes are taken to reach the desktop and are never read back.
    SystemProxySettings(std::unique_ptr<ProxyConfigBackend> backend, LogSink log,
                        std::unique_ptr<ProxyConfigReader> reader = nullptr);

    // What the system accepted, for the caller to keep; nothing when it was refused or not written.
    std::optional<AppliedProxy> setPacUrl(const std::string& url);
    std::optional<AppliedProxy> setGlobalProxy(const std::string& host, std::uint16_t port);
    // True without a write where the session leaves the system proxy alone.
    bool resetPac();

    // Who takes up the writes in this session; never None.
    SystemProxyReach reach();
    // True, with one log line saying why, when this session must not change the system proxy.
    bool leavesSystemAlone();
    // Whether every store written still holds `applied`; true without a reader.
    bool stillHolds(const AppliedProxy& applied);

private:
    const std::unique_ptr<ProxyConfigBackend> backend_;
    const LogSink log_;
    const std::unique_ptr<ProxyConfigReader> reader_;
};

}  // namespace tavonix::bridge
