#pragma once

#include "proxy_log.h"

#include <string_view>

namespace tavonix::bridge {

// The bridge logs through the same sink type as the proxy engine: progress to standard output,
// failures to standard error, one flushed line per event. Tests pass a recording sink instead.
using LogSink = proxy::LogSink;
using proxy::LogLevel;

inline void logInfo(const LogSink& log, std::string_view line) { log(LogLevel::Info, line); }
inline void logError(const LogSink& log, std::string_view line) { log(LogLevel::Error, line); }

}  // namespace tavonix::bridge
