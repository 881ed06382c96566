#pragma once

#include "dns/adapter_dns_changer.h"
#include "platform/command_runner.h"

#include <memory>

namespace tavonix::bridge {

// Runs the system's DNS tool once per adapter with the rights this process has.
class CommandDnsChanger : public AdapterDnsChanger {
public:
    explicit CommandDnsChanger(std::unique_ptr<CommandRunner> commands);

    Result setServer(const std::vector<std::string>& adapters, const std::string& server) override;
    Result resetToAutomatic(const std::vector<std::string>& adapters) override;

private:
    const std::unique_ptr<CommandRunner> commands_;
};

}  // namespace tavonix::bridge
