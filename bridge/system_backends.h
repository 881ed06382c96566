#pragma once

#include "bridge_log.h"
#include "command_runner.h"
#include "network_adapter_source.h"
#include "proxy_config_backend.h"

#include <memory>

namespace tavonix::bridge {

// The operating system's side of the bridge: where the proxy configuration is written, where the
// adapter list comes from and how the DNS tool is run. Tests hand in their own.
struct SystemBackends {
    std::unique_ptr<ProxyConfigBackend> proxyConfig;
    std::unique_ptr<NetworkAdapterSource> adapters;
    std::unique_ptr<CommandRunner> commands;
};

SystemBackends makeSystemBackends(const LogSink& log);

}  // namespace tavonix::bridge
