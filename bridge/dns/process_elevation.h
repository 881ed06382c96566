#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavonix::bridge {

// Whether this process holds administrator rights, and running this same program with them. The
// system asks the user for consent before such a run starts.
class ProcessElevation {
public:
    struct Run {
        enum class Outcome {
            Exited,    // ran to its end; `exitCode` holds its status
            Declined,  // the user refused consent; nothing ran
            Failed,    // could not be started or did not end in time; `error` holds the system's code
        };
        Outcome outcome = Outcome::Failed;
        std::uint32_t exitCode = 0;
        std::uint32_t error = 0;
    };

    virtual ~ProcessElevation() = default;

    virtual bool isElevated() = 0;
    // Starts this program elevated with `arguments` after the program name and waits for its end.
    virtual Run runElevated(const std::vector<std::string>& arguments) = 0;
};

}  // namespace tavonix::bridge
