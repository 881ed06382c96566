#pragma once

#include "system_proxy/proxy_config_reader.h"

#include <map>
#include <optional>
#include <string>

namespace tavonix::bridge {

// Reads back the Linux desktop's proxy stores that were written: GSettings through one run of the
// `gsettings` tool (a new process sees the store itself, never a cache of this one), kioslaverc as
// a file. A store that cannot be read at all counts as holding: a missing tool is no outside change.
class DesktopProxyReader : public ProxyConfigReader {
public:
    // `gsettingsWritten`: GSettings is read back; `kioslaverc`: the file's path, empty when it is not written.
    DesktopProxyReader(SystemProxyReach reach, bool gsettingsWritten, std::string kioslaverc);

    SystemProxyReach reach() override { return reach_; }
    bool stillHolds(const AppliedProxy& applied) override;

    // The "Proxy Settings" group of a KConfig file's text, keys without their flags ("[$i]"),
    // values unescaped.
    static std::map<std::string, std::string> kdeProxyGroup(const std::string& text);
    // `gsettings list-recursively` output of the proxy schema: "mode", "autoconfig-url",
    // "http.host", ... to their values, strings unquoted and numbers in decimal.
    static std::map<std::string, std::string> gsettingsProxyValues(const std::string& listing);

private:
    bool gsettingsHolds(const AppliedProxy& applied) const;
    bool kioslavercHolds(const AppliedProxy& applied) const;

    const SystemProxyReach reach_;
    const bool gsettingsWritten_;
    const std::string kioslaverc_;
};

}  // namespace tavonix::bridge
