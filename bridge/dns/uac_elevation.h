#pragma once

#include "dns/process_elevation.h"
#include "platform/bridge_log.h"

#include <chrono>
#include <string>

namespace tavonix::bridge {

// The token's elevation (GetTokenInformation with TokenElevation) and a run of the program with the
// "runas" verb of ShellExecuteExW, which shows the system's consent prompt.
class UacElevation : public ProcessElevation {
public:
    // Long enough for the helper to run the DNS tool on every adapter, each within its own limit.
    static constexpr std::chrono::milliseconds kHelperTimeLimit{120000};

    // `program`: the file to run elevated; this program's own when empty.
    explicit UacElevation(LogSink log, std::wstring program = {});

    bool isElevated() override;
    // Whether this process's token is elevated; nothing else of the class is needed for the answer.
    static bool tokenIsElevated();
    Run runElevated(const std::vector<std::string>& arguments) override;

private:
    Run waitForEnd(void* process);

    const LogSink log_;
    const std::wstring program_;
};

}  // namespace tavonix::bridge
