#include "change_recording_command_runner.h"

#include "dns_commands.h"

#include <string_view>
#include <utility>

namespace tavonix::runner {

namespace {

// Stands in for the adapter name when the reset command's shape is built.
constexpr std::string_view kAdapterPlaceholder = "\x01" "adapter" "\x01";

// `argument` matches `pattern` when it is equal, or when the pattern holds the placeholder and the
// argument has the same text around it (the tool may quote or prefix the adapter name).
bool matchesPattern(const std::string& argument, const std::string& pattern)
{
    const std::size_t at = pattern.find(kAdapterPlaceholder);
    if (at == std::string::npos)
        return argument == pattern;
    const std::string_view prefix = std::string_view(pattern).substr(0, at);
    const std::string_view suffix = std::string_view(pattern).substr(at + kAdapterPlaceholder.size());
    return argument.size() > prefix.size() + suffix.size() && argument.starts_with(prefix) && argument.ends_with(suffix);
}

}  // namespace

ChangeRecordingCommandRunner::ChangeRecordingCommandRunner(std::unique_ptr<bridge::CommandRunner> system,
                                                           SystemChangeRecord& record)
    : system_(std::move(system)), record_(record)
{
}

bool ChangeRecordingCommandRunner::isDnsResetCommand(const std::vector<std::string>& command)
{
    const std::vector<std::string> pattern = bridge::resetDnsCommand(std::string(kAdapterPlaceholder));
    if (command.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (!matchesPattern(command[i], pattern[i]))
            return false;
    }
    return true;
}

bool ChangeRecordingCommandRunner::run(const std::vector<std::string>& command)
{
    if (!isDnsResetCommand(command)) {
        record_.mark(SystemChangeRecord::Change::Dns);
        return system_->run(command);
    }
    const bool succeeded = system_->run(command);
    if (succeeded)
        record_.clear(SystemChangeRecord::Change::Dns);
    return succeeded;
}

}  // namespace tavonix::runner
