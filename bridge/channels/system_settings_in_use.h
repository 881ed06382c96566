#pragma once

#include "dns/dns_change.h"
#include "dns/dns_settings.h"
#include "system_proxy/system_proxy_settings.h"

namespace tavonix::bridge {

// The settings objects a bridge changes the system with, and the DNS change they have not handed
// back yet: what a restore of an earlier run's changes works on, so that what it leaves is still
// due for the next reset.
struct SystemSettingsInUse {
    SystemProxySettings& proxy;
    DnsSettings& dns;
    DnsChange& dnsChange;
};

}  // namespace tavonix::bridge
