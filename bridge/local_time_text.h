#pragma once

#include <string>

namespace tavonix::bridge {

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string currentLocalTimeText();

}  // namespace tavonix::bridge
