/*
 * Picks the Windows backends: the WinInet proxy writer and reader, IP Helper adapters, a system
 * command runner, UAC elevation and the Program Files location.
 */
#include "channels/system_backends.h"

#include "dns/ip_helper_adapter_source.h"
#include "dns/program_files_location.h"
#include "dns/uac_elevation.h"
#include "platform/system_command_runner.h"
#include "system_proxy/wininet_proxy_config.h"
#include "system_proxy/wininet_proxy_reader.h"

namespace tavonix::bridge {

SystemBackends makeSystemBackends(const LogSink& log)
{
    // Elevation is always set here, so makeDnsSettings wraps the command changer in the elevating
    // one.
    return {std::make_unique<WinInetProxyConfig>(),
            makeSystemAdapterSource(log),
            makeSystemCommandRunner(log),
            std::make_unique<UacElevation>(log),
            std::make_unique<ProgramFilesLocation>(),
            std::make_unique<WinInetProxyReader>()};
}

std::unique_ptr<NetworkAdapterSource> makeSystemAdapterSource(const LogSink& log)
{
    return std::make_unique<IpHelperAdapterSource>(log);
}

std::unique_ptr<CommandRunner> makeSystemCommandRunner(const LogSink& log)
{
    return std::make_unique<SystemCommandRunner>(log);
}

}  // namespace tavonix::bridge
