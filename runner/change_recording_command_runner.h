#pragma once

#include "command_runner.h"
#include "system_change_record.h"

#include <memory>
#include <string>
#include <vector>

namespace tavonix::runner {

// Keeps the change record in step with the DNS tool runs: noted before any command that may set
// a DNS server, dropped after a successful reset.
class ChangeRecordingCommandRunner : public bridge::CommandRunner {
public:
    ChangeRecordingCommandRunner(std::unique_ptr<bridge::CommandRunner> system, SystemChangeRecord& record);

    bool run(const std::vector<std::string>& command) override;

    // Whether `command` has the shape of the DNS reset command for some adapter.
    static bool isDnsResetCommand(const std::vector<std::string>& command);

private:
    const std::unique_ptr<bridge::CommandRunner> system_;
    SystemChangeRecord& record_;
};

}  // namespace tavonix::runner
