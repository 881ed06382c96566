/*
 * Maps each reach to its name in the channel contract, and tells which reaches keep the program
 * from touching the system proxy.
 */
#include "system_proxy/system_proxy_reach.h"

#include "contract/channel_contract.h"

namespace tavonix::bridge {

const char* nameOf(SystemProxyReach reach)
{
    switch (reach) {
        case SystemProxyReach::Desktop:
            return contract::reach::kDesktop;
        case SystemProxyReach::NoDesktopProxy:
            return contract::reach::kNoDesktopProxy;
        case SystemProxyReach::RunAsRoot:
            return contract::reach::kRunAsRoot;
        case SystemProxyReach::MachinePolicy:
            return contract::reach::kMachinePolicy;
        case SystemProxyReach::None:
            // None, and any value outside the listed enumerators, falls through to kNone.
            break;
    }
    return contract::reach::kNone;
}

bool leavesSystemProxyAlone(SystemProxyReach reach)
{
    // Desktop and NoDesktopProxy still get writes; only these two reaches stop them.
    return reach == SystemProxyReach::RunAsRoot || reach == SystemProxyReach::MachinePolicy;
}

}  // namespace tavonix::bridge
