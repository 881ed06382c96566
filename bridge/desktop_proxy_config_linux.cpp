/*
 * Each change goes to GSettings first and then, only when a KDE backend is present, to KDE, and
 * combine merges the two failures. Outside Plasma the answer is GSettings' failure; on Plasma only
 * KDE's failure counts and a GSettings failure is just logged. The saved previous settings exist
 * only on the KDE side: without it they are an empty string and adopting them does nothing.
 */
#include "desktop_proxy_config.h"

#include <sstream>

namespace tavonix::bridge {

DesktopProxyConfig::DesktopProxyConfig(std::unique_ptr<ProxyConfigBackend> gsettings,
                                       std::unique_ptr<ProxyConfigBackend> kde, LogSink log)
    : gsettings_(std::move(gsettings)), kde_(std::move(kde)), log_(std::move(log))
{
}

bool DesktopProxyConfig::isPlasmaDesktop(const std::string& currentDesktops)
{
    std::stringstream names(currentDesktops);
    // Splitting on ':' turns "ubuntu:GNOME" into "ubuntu" and "GNOME", so no match. The match is
    // exact, so "kde" or "KDE-x" do not count, and an empty value yields no names and gives false.
    for (std::string name; std::getline(names, name, ':');) {
        if (name == "KDE")
            return true;
    }
    return false;
}

std::optional<std::string> DesktopProxyConfig::useAutoConfigUrl(const std::string& url)
{
    // Kept as its own statement so GSettings is written before KDE; inside combine's argument list
    // the order of the two calls would be unspecified.
    std::optional<std::string> gsettingsFailure = gsettings_->useAutoConfigUrl(url);
    return combine(std::move(gsettingsFailure), kde_ ? kde_->useAutoConfigUrl(url) : std::nullopt);
}

std::optional<std::string> DesktopProxyConfig::useProxyServer(const std::string& host, std::uint16_t port)
{
    std::optional<std::string> gsettingsFailure = gsettings_->useProxyServer(host, port);
    return combine(std::move(gsettingsFailure), kde_ ? kde_->useProxyServer(host, port) : std::nullopt);
}

std::optional<std::string> DesktopProxyConfig::useDirect()
{
    std::optional<std::string> gsettingsFailure = gsettings_->useDirect();
    return combine(std::move(gsettingsFailure), kde_ ? kde_->useDirect() : std::nullopt);
}

std::string DesktopProxyConfig::previousSettings() const { return kde_ ? kde_->previousSettings() : std::string(); }

void DesktopProxyConfig::adoptPreviousSettings(const std::string& saved)
{
    if (kde_)
        kde_->adoptPreviousSettings(saved);
}

std::optional<std::string> DesktopProxyConfig::combine(std::optional<std::string> gsettingsFailure,
                                                       std::optional<std::string> kdeFailure) const
{
    // Without KDE, GSettings is the only store, so its failure is the result.
    if (!kde_)
        return gsettingsFailure;
    // On Plasma a GSettings failure never fails the change; it is only logged.
    if (gsettingsFailure)
        logInfo(log_, "GSettings代理设置未生效 (KDE Plasma桌面以kioslaverc为准): " + *gsettingsFailure);
    return kdeFailure;
}

}  // namespace tavonix::bridge
