#pragma once

#include <ctime>
#include <string>

namespace tavonix::bridge {

// The current local time, safe to ask from any thread (std::localtime shares one buffer between them).
std::tm currentLocalTime();

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string currentLocalTimeText();

}  // namespace tavonix::bridge
