#include "dns_commands.h"

namespace tavonix::bridge {

// netsh.exe is started directly (no cmd.exe); the runner quotes every argument, so the adapter's
// name reaches netsh as one argument whatever it contains.
std::vector<std::string> setDnsCommand(const std::string& adapterName, const std::string& server)
{
    return {"netsh.exe", "interface", "ip", "set", "dns", adapterName, "static", server, "primary"};
}

std::vector<std::string> resetDnsCommand(const std::string& adapterName)
{
    return {"netsh.exe", "interface", "ip", "set", "dns", adapterName, "dhcp"};
}

}  // namespace tavonix::bridge
