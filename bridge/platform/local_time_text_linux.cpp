/*
 * Converts the current time with localtime_r, which fills a local tm rather than a shared buffer.
 */
#include "platform/local_time_text.h"

namespace tavonix::bridge {

std::tm currentLocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace tavonix::bridge
