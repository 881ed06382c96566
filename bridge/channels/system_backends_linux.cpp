/*
 * Picks the Linux backends: a proxy writer and reader that fit the detected desktop session,
 * adapters read through sysfs, and a system command runner.
 */
#include "channels/system_backends.h"

#include "dns/sysfs_adapter_source.h"
#include "platform/system_command_runner.h"
#include "system_proxy/desktop_proxy_config.h"
#include "system_proxy/desktop_session.h"
#include "system_proxy/kde_proxy_config.h"
#include "system_proxy/system_desktop_session_probe.h"

namespace tavonix::bridge {

SystemBackends makeSystemBackends(const LogSink& log)
{
    const DesktopSession session = DesktopSession::detect(SystemDesktopSessionProbe());
    // forSession returns both the writer and the reader, and both are moved into the backends. No
    // elevation or install location is given, so makeDnsSettings uses the plain command changer
    // and DNS commands run with the program's rights.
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
