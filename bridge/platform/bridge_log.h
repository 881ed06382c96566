#pragma once

#include "proxy/proxy_log.h"
#include "proxy/wire/http_grammar.h"

#include <string_view>

namespace tavonix::bridge {

// The bridge logs through the same sink type as the proxy engine: progress to standard output,
// failures to standard error, one flushed line per event. Tests pass a recording sink instead.
using LogSink = proxy::LogSink;
using proxy::LogLevel;

// Bridge lines carry outside text (adapter and program names, URLs, the module's arguments): escaped
// the same way as the proxy's own lines.
inline void logInfo(const LogSink& log, std::string_view line)
{
    log(LogLevel::Info, proxy::escapeControlCharacters(line));
}
inline void logError(const LogSink& log, std::string_view line)
{
    log(LogLevel::Error, proxy::escapeControlCharacters(line));
}

}  // namespace tavonix::bridge
