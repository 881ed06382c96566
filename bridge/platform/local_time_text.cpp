/*
 * Formats currentLocalTime via strftime; text not fitting 32 bytes makes it return 0, leaving the
 * string empty.
 */
#include "platform/local_time_text.h"

namespace tavonix::bridge {

std::string currentLocalTimeText()
{
    const std::tm local = currentLocalTime();
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

}  // namespace tavonix::bridge
