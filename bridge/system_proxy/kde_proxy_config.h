#pragma once

#include "platform/bridge_log.h"
#include "platform/command_runner.h"
#include "system_proxy/proxy_config_backend.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavonix::bridge {

// KDE Plasma's proxy settings, which KIO applications and Chromium read on Plasma: the group "Proxy
// Settings" of kioslaverc, written with the desktop's own kwriteconfig tool so the file keeps
// KConfig's format and locking. Running applications are told to re-read it. Resetting puts back
// what the user had before the first change, not plain "no proxy".
class KdeProxyConfig : public ProxyConfigBackend {
public:
    static constexpr const char* kFile = "kioslaverc";
    static constexpr const char* kGroup = "Proxy Settings";
    static constexpr const char* kTypeKey = "ProxyType";
    static constexpr const char* kScriptKey = "Proxy Config Script";
    static constexpr const char* kHttpKey = "httpProxy";
    static constexpr const char* kHttpsKey = "httpsProxy";
    static constexpr const char* kNoProxyKey = "NoProxyFor";
    static constexpr const char* kReversedKey = "ReversedException";
    static constexpr const char* kManualType = "1";
    static constexpr const char* kAutoConfigType = "2";
    // Local and private addresses stay direct with the manual proxy.
    static constexpr const char* kLocalAddresses = "localhost,127.0.0.0/8,::1,10.0.0.0/8,192.168.0.0/16";

    // The tools of one KDE Frameworks generation: "kreadconfig6"/"kwriteconfig6" or the 5s.
    struct Tools {
        std::string read;
        std::string write;
    };
    // The newest generation found on PATH; none when neither is installed.
    static std::optional<Tools> findTools();

    KdeProxyConfig(Tools tools, std::unique_ptr<CommandRunner> commands, LogSink log);

    std::optional<std::string> useAutoConfigUrl(const std::string& url) override;
    // KDE's own form of a proxy address: "http://HOST PORT".
    std::optional<std::string> useProxyServer(const std::string& host, std::uint16_t port) override;
    std::optional<std::string> useDirect() override;
    std::string previousSettings() const override;
    void adoptPreviousSettings(const std::string& saved) override;

private:
    // Key to value; empty text means the key was absent (kreadconfig prints nothing for both).
    using Values = std::map<std::string, std::string>;

    // Reads what the user has, once before the first change: a second connect or a switch of
    // mode must not take our own settings for the user's.
    std::optional<std::string> rememberUserValues();
    std::optional<std::string> readKey(const char* key) const;
    bool writeKey(const std::string& key, const std::string& value);
    std::optional<std::string> writeValues(const Values& values);
    void tellApplicationsToReload();

    const Tools tools_;
    const std::unique_ptr<CommandRunner> commands_;
    const LogSink log_;
    std::optional<Values> previous_;
};

}  // namespace tavonix::bridge
