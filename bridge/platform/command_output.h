#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavonix::bridge {

// Runs `command` without a shell and gives its standard output without the last line break, or
// nothing when it could not be started, failed, or outlived the time limit (then it is killed).
// Its standard error is dropped: toolkit warnings of a reading tool say nothing about the value.
std::optional<std::string> commandOutput(const std::vector<std::string>& command);

}  // namespace tavonix::bridge
