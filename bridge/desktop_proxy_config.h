#pragma once

#include "bridge_log.h"
#include "proxy_config_backend.h"

#include <memory>
#include <string>

namespace tavonix::bridge {

// The Linux desktop's proxy settings: GSettings, which GNOME and GTK applications follow, and on KDE
// Plasma also kioslaverc, which Plasma's own applications follow. On Plasma the KDE settings decide
// whether a change succeeded; GSettings there is a courtesy to GTK applications and may be missing.
class DesktopProxyConfig : public ProxyConfigBackend {
public:
    // `kde` is null outside Plasma.
    DesktopProxyConfig(std::unique_ptr<ProxyConfigBackend> gsettings, std::unique_ptr<ProxyConfigBackend> kde, LogSink log);

    // XDG_CURRENT_DESKTOP is a colon-separated list such as "KDE" or "ubuntu:GNOME".
    static bool isPlasmaDesktop(const std::string& currentDesktops);

    std::optional<std::string> useAutoConfigUrl(const std::string& url) override;
    std::optional<std::string> useProxyServer(const std::string& host, std::uint16_t port) override;
    std::optional<std::string> useDirect() override;
    std::string previousSettings() const override;
    void adoptPreviousSettings(const std::string& saved) override;

private:
    std::optional<std::string> combine(std::optional<std::string> gsettingsFailure,
                                       std::optional<std::string> kdeFailure) const;

    const std::unique_ptr<ProxyConfigBackend> gsettings_;
    const std::unique_ptr<ProxyConfigBackend> kde_;
    const LogSink log_;
};

}  // namespace tavonix::bridge
