#include "system_backends.h"

#include "gsettings_proxy_config.h"
#include "sysfs_adapter_source.h"
#include "system_command_runner.h"

namespace tavonix::bridge {

SystemBackends makeSystemBackends(const LogSink& log)
{
    return {std::make_unique<GSettingsProxyConfig>(), std::make_unique<SysfsAdapterSource>(log),
            std::make_unique<SystemCommandRunner>(log)};
}

}  // namespace tavonix::bridge
