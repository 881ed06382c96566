/*
 * Turns the detected Linux session into a proxy writer and reader. The writer gets a GSettings
 * store where the schema is installed, and a kioslaverc store in a KDE session with its tools. The
 * reader is told which stores are written and how far the desktop is reached. The writer sends
 * each change to every store present, GSettings first, and bases its answer on which store the
 * desktop reads.
 */
#include "system_proxy/desktop_proxy_config.h"

#include "platform/system_command_runner.h"
#include "system_proxy/desktop_proxy_reader.h"
#include "system_proxy/gsettings_proxy_config.h"

#include <cstdlib>
#include <utility>

namespace tavonix::bridge {

namespace {

// Where kwriteconfig writes: the user's configuration folder.
std::string kioslavercPath()
{
    // An unset or empty XDG_CONFIG_HOME falls back to HOME/.config; with no HOME either, the path
    // starts at /.config.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && *configHome)
        return std::string(configHome) + "/" + KdeProxyConfig::kFile;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/" + KdeProxyConfig::kFile;
}

SystemProxyReach reachOf(const DesktopSession& session, bool kdeWritten)
{
    // Running as root for another user outweighs everything else; otherwise the desktop counts as
    // reached when a GNOME-family session has the schema installed or kioslaverc is written.
    if (session.runAsRootForUser)
        return SystemProxyReach::RunAsRoot;
    const bool gsettingsRead = session.gnomeFamily && session.proxySchemaInstalled;
    return gsettingsRead || kdeWritten ? SystemProxyReach::Desktop : SystemProxyReach::NoDesktopProxy;
}

}  // namespace

DesktopProxyConfig::SessionBackends DesktopProxyConfig::forSession(const DesktopSession& session,
                                                                   std::optional<KdeProxyConfig::Tools> kdeTools,
                                                                   const LogSink& log)
{
    Stores stores;
    // Run as root for another user, no store is made, so the writer changes nothing.
    if (!session.runAsRootForUser) {
        if (session.proxySchemaInstalled)
            stores.gsettings = std::make_unique<GSettingsProxyConfig>();
        // This is set even with no GSettings store, where it has no effect because applyToEach
        // checks the store first.
        stores.gsettingsDecides = session.gnomeFamily;
        if (session.kdeSession && kdeTools)
            stores.kde =
                std::make_unique<KdeProxyConfig>(std::move(*kdeTools), std::make_unique<SystemCommandRunner>(log), log);
        else if (session.kdeSession)
            logError(log,
                     session.proxySchemaInstalled
                         ? "KDE Plasma桌面缺少kwriteconfig5/kwriteconfig6，代理设置只写入GSettings"
                         : "KDE Plasma桌面缺少kwriteconfig5/kwriteconfig6，也没有GSettings代理设置，系统代理无处可写");
    }
    const bool gsettingsWritten = stores.gsettings != nullptr;
    const bool kdeWritten = stores.kde != nullptr;
    SessionBackends backends;
    backends.reader = std::make_unique<DesktopProxyReader>(reachOf(session, kdeWritten), gsettingsWritten,
                                                           kdeWritten ? kioslavercPath() : std::string());
    backends.writer = std::make_unique<DesktopProxyConfig>(std::move(stores), log);
    return backends;
}

DesktopProxyConfig::DesktopProxyConfig(Stores stores, LogSink log) : stores_(std::move(stores)), log_(std::move(log)) {}

template <typename Change>
std::optional<std::string> DesktopProxyConfig::applyToEach(Change change)
{
    std::optional<std::string> failure;
    if (stores_.gsettings) {
        std::optional<std::string> gsettingsFailure = change(*stores_.gsettings);
        // A GSettings refusal fails the change only when GSettings decides; otherwise it is
        // logged, with a reason that depends on whether kioslaverc is written.
        if (gsettingsFailure && stores_.gsettingsDecides)
            failure = std::move(gsettingsFailure);
        else if (gsettingsFailure && stores_.kde)
            logInfo(log_, "GSettings代理设置未生效 (KDE Plasma桌面以kioslaverc为准): " + *gsettingsFailure);
        else if (gsettingsFailure)
            logInfo(log_, "GSettings代理设置未生效 (当前桌面不读取GSettings): " + *gsettingsFailure);
    }
    if (stores_.kde) {
        std::optional<std::string> kdeFailure = change(*stores_.kde);
        // The first failure wins: a deciding GSettings failure is kept over a kioslaverc one,
        // though kioslaverc is still written.
        if (kdeFailure && !failure)
            failure = std::move(kdeFailure);
    }
    return failure;
}

std::optional<std::string> DesktopProxyConfig::useAutoConfigUrl(const std::string& url)
{
    return applyToEach([&](ProxyConfigBackend& store) { return store.useAutoConfigUrl(url); });
}

std::optional<std::string> DesktopProxyConfig::useProxyServer(const std::string& host, std::uint16_t port)
{
    return applyToEach([&](ProxyConfigBackend& store) { return store.useProxyServer(host, port); });
}

std::optional<std::string> DesktopProxyConfig::useDirect()
{
    return applyToEach([](ProxyConfigBackend& store) { return store.useDirect(); });
}

std::string DesktopProxyConfig::previousSettings() const
{
    // Only the kioslaverc store keeps previous settings; without it nothing is saved, and adopting
    // does nothing.
    return stores_.kde ? stores_.kde->previousSettings() : std::string();
}

void DesktopProxyConfig::adoptPreviousSettings(const std::string& saved)
{
    if (stores_.kde)
        stores_.kde->adoptPreviousSettings(saved);
}

}  // namespace tavonix::bridge
