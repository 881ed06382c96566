#include "system_backends.h"

#include "desktop_proxy_config.h"
#include "gsettings_proxy_config.h"
#include "kde_proxy_config.h"
#include "sysfs_adapter_source.h"
#include "system_command_runner.h"

#include <cstdlib>

namespace tavonix::bridge {

namespace {

std::unique_ptr<ProxyConfigBackend> makeKdeProxyConfigOnPlasma(const LogSink& log)
{
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops || !DesktopProxyConfig::isPlasmaDesktop(desktops))
        return nullptr;
    std::optional<KdeProxyConfig::Tools> tools = KdeProxyConfig::findTools();
    if (!tools) {
        logError(log, "KDE Plasma桌面缺少kwriteconfig5/kwriteconfig6，代理设置只写入GSettings");
        return nullptr;
    }
    return std::make_unique<KdeProxyConfig>(std::move(*tools), std::make_unique<SystemCommandRunner>(log), log);
}

}  // namespace

SystemBackends makeSystemBackends(const LogSink& log)
{
    auto proxyConfig = std::make_unique<DesktopProxyConfig>(std::make_unique<GSettingsProxyConfig>(),
                                                            makeKdeProxyConfigOnPlasma(log), log);
    // resolved asks through polkit itself where a change needs more than the user's rights.
    return {std::move(proxyConfig), makeSystemAdapterSource(log), makeSystemCommandRunner(log), nullptr, nullptr};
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
