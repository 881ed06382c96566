#pragma once

#include <functional>
#include <string_view>

namespace tavonix::proxy {

enum class LogLevel { Info, Error };

// Receives every log line of the engine, one call per line, from any of its threads.
using LogSink = std::function<void(LogLevel, std::string_view)>;

// Progress to standard output, failures to standard error; each line written whole and flushed.
void writeToStandardStreams(LogLevel level, std::string_view line);

}  // namespace tavonix::proxy
