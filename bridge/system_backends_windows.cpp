/*
 * Builds the Windows backends: WinInet proxy configuration, an IP Helper adapter source and a
 * command runner, the last two logging to `log`.
 */
#include "system_backends.h"

#include "ip_helper_adapter_source.h"
#include "system_command_runner.h"
#include "wininet_proxy_config.h"

namespace tavonix::bridge {

SystemBackends makeSystemBackends(const LogSink& log)
{
    return {std::make_unique<WinInetProxyConfig>(), std::make_unique<IpHelperAdapterSource>(log),
            std::make_unique<SystemCommandRunner>(log)};
}

}  // namespace tavonix::bridge
