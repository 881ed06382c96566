/*
 * Builds the Linux backends: a proxy writer and reader chosen for the detected desktop session, a
 * sysfs adapter source and a command runner.
 */
#include "system_backends.h"

#include "desktop_proxy_config.h"
#include "desktop_session.h"
#include "kde_proxy_config.h"
#include "sysfs_adapter_source.h"
#include "system_command_runner.h"
#include "system_desktop_session_probe.h"

namespace tavonix::bridge {

SystemBackends makeSystemBackends(const LogSink& log)
{
    // Session detection comes first, because it decides which proxy stores are written and read
    // back.
    const DesktopSession session = DesktopSession::detect(SystemDesktopSessionProbe());
    DesktopProxyConfig::SessionBackends proxy =
        DesktopProxyConfig::forSession(session, KdeProxyConfig::findTools(), log);
    // resolved asks through polkit itself where a change needs more than the user's rights.
    return {std::move(proxy.writer), makeSystemAdapterSource(log), makeSystemCommandRunner(log), nullptr, nullptr,
            std::move(proxy.reader)};
}

std::unique_ptr<NetworkAdapterSource> makeSystemAdapterSource(const LogSink& log)
{
    return std::make_unique<SysfsAdapterSource>(log);
}

std::unique_ptr<CommandRunner> makeSystemCommandRunner(const LogSink& log)
{
    return std::make_unique<SystemCommandRunner>(log);
}

}  // namespace tavonix::bridge
