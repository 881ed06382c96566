#pragma once

#include "dns/install_location.h"
#include "dns/network_adapter_source.h"
#include "dns/process_elevation.h"
#include "platform/bridge_log.h"
#include "platform/command_runner.h"
#include "system_proxy/proxy_config_backend.h"
#include "system_proxy/proxy_config_reader.h"

#include <memory>

namespace tavonix::bridge {

class DnsSettings;

// The operating system's side of the bridge: where the proxy configuration is written, where the
// adapter list comes from, how the DNS tool is run and, where changing DNS needs administrator
// rights the program runs without (Windows), how it gets them. Tests hand in their own.
struct SystemBackends {
    std::unique_ptr<ProxyConfigBackend> proxyConfig;
    std::unique_ptr<NetworkAdapterSource> adapters;
    std::unique_ptr<CommandRunner> commands;
    std::unique_ptr<ProcessElevation> elevation;  // none: the DNS tool runs with the program's rights
    // Whether the program may be started elevated from where it lies; none: never.
    std::unique_ptr<InstallLocation> installLocation;
    // Where `proxyConfig`'s writes take effect and what the stores hold now; none: taken to reach
    // the desktop, never read back.
    std::unique_ptr<ProxyConfigReader> proxyReader;
};

SystemBackends makeSystemBackends(const LogSink& log);
std::unique_ptr<NetworkAdapterSource> makeSystemAdapterSource(const LogSink& log);
std::unique_ptr<CommandRunner> makeSystemCommandRunner(const LogSink& log);

// The DNS settings over the adapter list, DNS tool and elevation of `backends`, which it takes.
std::unique_ptr<DnsSettings> makeDnsSettings(SystemBackends& backends, const LogSink& log);

}  // namespace tavonix::bridge
