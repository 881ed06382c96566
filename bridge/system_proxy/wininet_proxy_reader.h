#pragma once

#include "system_proxy/proxy_config_reader.h"

#include <functional>
#include <optional>

namespace tavonix::bridge {

// Reads the current user's LAN proxy options back through WinINet, and the machine policy that
// decides whether per-user proxy settings count at all.
class WinInetProxyReader : public ProxyConfigReader {
public:
    // The DWORD "ProxySettingsPerUser" under the machine's Internet Settings policies
    // (HKLM\SOFTWARE\Policies\Microsoft\Windows\CurrentVersion\Internet Settings); nothing when
    // the policy is not set. 0 makes the proxy settings the machine's, for every user.
    using PolicyRead = std::function<std::optional<unsigned long>()>;
    static std::optional<unsigned long> perUserPolicyOfSystem();

    explicit WinInetProxyReader(PolicyRead perUserPolicy = perUserPolicyOfSystem);

    SystemProxyReach reach() override;
    // Compares the LAN connection's flags with the mode (auto-detection would come before our PAC,
    // a PAC before our proxy server), and the PAC URL or the proxy server.
    bool stillHolds(const AppliedProxy& applied) override;

private:
    const PolicyRead perUserPolicy_;
};

}  // namespace tavonix::bridge
