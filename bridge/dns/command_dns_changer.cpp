/*
 * Sets or resets the DNS server by running one command per adapter through the runner, in the
 * order given, and records each run's success in changed. Nothing here sets declined, so changed
 * always has one entry per adapter, and an empty list runs nothing.
 */
#include "dns/command_dns_changer.h"

#include "dns/dns_commands.h"

#include <utility>

namespace tavonix::bridge {

CommandDnsChanger::CommandDnsChanger(std::unique_ptr<CommandRunner> commands) : commands_(std::move(commands)) {}

AdapterDnsChanger::Result CommandDnsChanger::setServer(const std::vector<std::string>& adapters,
                                                       const std::string& server)
{
    Result result;
    for (const std::string& adapter : adapters)
        result.changed.push_back(commands_->run(setDnsCommand(adapter, server)));
    return result;
}

AdapterDnsChanger::Result CommandDnsChanger::resetToAutomatic(const std::vector<std::string>& adapters)
{
    Result result;
    for (const std::string& adapter : adapters)
        result.changed.push_back(commands_->run(resetDnsCommand(adapter)));
    return result;
}

}  // namespace tavonix::bridge
