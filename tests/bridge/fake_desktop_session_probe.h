/*
 * Answers the DesktopSessionProbe questions from public fields the test fills in: environment
 * variables and file owners from maps (an absent key yields nullopt), an effective user id of 1000
 * unless changed, and one schema flag.
 */
#pragma once

#include "bridge/system_proxy/desktop_session_probe.h"

#include <map>
#include <string>

namespace tavonix::bridge::testing {

// A session described by its environment, effective user, file owners and whether the proxy
// schema is installed.
class FakeDesktopSessionProbe : public DesktopSessionProbe {
public:
    std::map<std::string, std::string> environmentValues;
    std::uint32_t effectiveUser = 1000;
    std::map<std::string, std::uint32_t> owners;
    bool proxySchema = true;

    std::optional<std::string> environment(const char* name) const override
    {
        const auto found = environmentValues.find(name);
        return found == environmentValues.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::uint32_t effectiveUserId() const override { return effectiveUser; }
    std::optional<std::uint32_t> ownerOf(const std::string& path) const override
    {
        const auto found = owners.find(path);
        return found == owners.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
    }
    // The schema name is ignored: the single flag answers for every schema asked about.
    bool hasSettingsSchema(const char*) const override { return proxySchema; }
};

}  // namespace tavonix::bridge::testing
