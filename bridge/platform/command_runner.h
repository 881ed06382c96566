#pragma once

#include <string>
#include <vector>

namespace tavonix::bridge {

// Runs one system tool and waits for it. The command is an argument vector whose first element
// names the program; it is started directly, never through a shell, so no element can change
// what runs.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // True when the program ran and exited with code 0 within the runner's time limit.
    virtual bool run(const std::vector<std::string>& command) = 0;
};

}  // namespace tavonix::bridge
