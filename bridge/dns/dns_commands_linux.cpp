#include "dns/dns_commands.h"

namespace tavonix::bridge {

// systemd-resolved holds the per-link DNS servers; "revert" hands the link back to what the
// network manager or DHCP configured.
std::vector<std::string> setDnsCommand(const std::string& adapterName, const std::string& server)
{
    return {"resolvectl", "dns", adapterName, server};
}

std::vector<std::string> resetDnsCommand(const std::string& adapterName)
{
    return {"resolvectl", "revert", adapterName};
}

}  // namespace tavonix::bridge
