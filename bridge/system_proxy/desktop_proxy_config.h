#pragma once

#include "platform/bridge_log.h"
#include "system_proxy/desktop_session.h"
#include "system_proxy/kde_proxy_config.h"
#include "system_proxy/proxy_config_backend.h"
#include "system_proxy/proxy_config_reader.h"

#include <memory>
#include <optional>
#include <string>

namespace tavonix::bridge {

// The Linux desktop's proxy settings: GSettings wherever its schema is installed (GNOME's programs,
// and GTK programs and Firefox on any desktop, read it), and kioslaverc in a KDE session, which
// Plasma's own programs and Chromium read there. Every store present is written and reset; only
// the stores the desktop reads decide whether a change succeeded.
class DesktopProxyConfig : public ProxyConfigBackend {
public:
    // A null store is not there and is not written.
    struct Stores {
        std::unique_ptr<ProxyConfigBackend> gsettings;
        std::unique_ptr<ProxyConfigBackend> kde;
        // The desktop reads GSettings, so its refusal fails a change; otherwise GSettings is a
        // courtesy to the GTK programs that read it and its refusal is only logged.
        bool gsettingsDecides = false;
    };

    // What a session writes with and reads back with.
    struct SessionBackends {
        std::unique_ptr<ProxyConfigBackend> writer;
        std::unique_ptr<ProxyConfigReader> reader;
    };

    // The stores `session` offers, with kioslaverc written through `kdeTools` (none: not written);
    // run as root for another user, no store at all.
    static SessionBackends forSession(const DesktopSession& session, std::optional<KdeProxyConfig::Tools> kdeTools,
                                      const LogSink& log);

    DesktopProxyConfig(Stores stores, LogSink log);

    std::optional<std::string> useAutoConfigUrl(const std::string& url) override;
    std::optional<std::string> useProxyServer(const std::string& host, std::uint16_t port) override;
    std::optional<std::string> useDirect() override;
    std::string previousSettings() const override;
    void adoptPreviousSettings(const std::string& saved) override;

private:
    template <typename Change>
    std::optional<std::string> applyToEach(Change change);

    const Stores stores_;
    const LogSink log_;
};

}  // namespace tavonix::bridge
