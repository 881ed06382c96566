#include "proxy_log.h"

#include <cstdio>
#include <string>

namespace tavonix::proxy {

void writeToStandardStreams(LogLevel level, std::string_view lines)
{
    std::FILE* stream = level == LogLevel::Error ? stderr : stdout;
    std::string text;
    text.reserve(lines.size() + 1);
    text.append(lines).push_back('\n');
    // One fwrite per call: stdio locks the stream per call, so lines of different threads never mix.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace tavonix::proxy
