#pragma once

#include "bridge/platform/command_runner.h"
#include "system_journal.h"

#include <memory>

namespace tavonix::bridge::testing {

// Stands in for the system's DNS tool: every command goes into the journal, which decides whether
// it succeeds. The journal outlives the runner (DnsSettings owns the runner).
class RecordingCommandRunner : public CommandRunner {
public:
    explicit RecordingCommandRunner(std::shared_ptr<SystemJournal> journal) : journal_(std::move(journal)) {}

    bool run(const std::vector<std::string>& command) override { return journal_->add(command); }

private:
    std::shared_ptr<SystemJournal> journal_;
};

}  // namespace tavonix::bridge::testing
