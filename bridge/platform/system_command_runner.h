#pragma once

#include "platform/bridge_log.h"
#include "platform/command_runner.h"

#include <chrono>

namespace tavonix::bridge {

// Starts the program as a child process without a shell and waits at most `timeLimit` for it. A
// child that outlives the limit is killed and counted as a failure, so a hanging tool cannot stall
// the platform thread for ever. On Windows the first element must be the program's full path: the
// file is started as named, never searched for.
class SystemCommandRunner : public CommandRunner {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{15000};

    explicit SystemCommandRunner(LogSink log, std::chrono::milliseconds timeLimit = kDefaultTimeLimit);

    bool run(const std::vector<std::string>& command) override;

private:
    const LogSink log_;
    const std::chrono::milliseconds timeLimit_;
};

}  // namespace tavonix::bridge
