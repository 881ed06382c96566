#include "channels/system_backends.h"

#include "dns/command_dns_changer.h"
#include "dns/dns_settings.h"
#include "dns/elevating_dns_changer.h"

#include <utility>

namespace tavonix::bridge {

// Builds the DNS settings by moving the adapters, the command runner and, when present, the
// elevation and install location out of `backends`. Without elevation the command changer is used
// directly; with elevation it is wrapped by the elevating changer.
std::unique_ptr<DnsSettings> makeDnsSettings(SystemBackends& backends, const LogSink& log)
{
    std::unique_ptr<AdapterDnsChanger> changer = std::make_unique<CommandDnsChanger>(std::move(backends.commands));
    if (backends.elevation)
        changer = std::make_unique<ElevatingDnsChanger>(std::move(backends.elevation),
                                                        std::move(backends.installLocation), std::move(changer), log);
    return std::make_unique<DnsSettings>(std::move(backends.adapters), std::move(changer), log);
}

}  // namespace tavonix::bridge
