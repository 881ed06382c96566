#pragma once

#include <functional>
#include <string_view>

namespace tavonix::proxy {

enum class LogLevel { Info, Error };

// Receives the engine's log lines from any of its threads: one line per call, or several lines of one
// level separated by '\n' when an event loop hands over what it gathered in one turn. The text never
// ends with a line break.
using LogSink = std::function<void(LogLevel, std::string_view)>;

// Progress to standard output, failures to standard error; each call written whole and flushed.
void writeToStandardStreams(LogLevel level, std::string_view lines);

}  // namespace tavonix::proxy
