#pragma once

#include "system_proxy/applied_proxy.h"
#include "system_proxy/system_proxy_reach.h"

namespace tavonix::bridge {

// The reading side of the system proxy configuration: whether what the writer of the same session
// writes takes effect, and whether the stores it wrote still say so. It never writes. Kept apart
// from `ProxyConfigBackend`, so that whatever wraps the writer (the change record) needs no part of it.
class ProxyConfigReader {
public:
    virtual ~ProxyConfigReader() = default;

    // Desktop, NoDesktopProxy, RunAsRoot or MachinePolicy; never None.
    virtual SystemProxyReach reach() = 0;
    // False when a store that was written no longer holds `applied`; only the values the writer set
    // are compared (mode, PAC URL, proxy host and port), never bypass lists. Cheap enough to be
    // asked every few seconds.
    virtual bool stillHolds(const AppliedProxy& applied) = 0;
};

}  // namespace tavonix::bridge
