#pragma once

#include <string>
#include <vector>

namespace tavonix::bridge {

// The system tool invocations that set and reset one adapter's DNS server, as argument vectors.
std::vector<std::string> setDnsCommand(const std::string& adapterName, const std::string& server);
std::vector<std::string> resetDnsCommand(const std::string& adapterName);

}  // namespace tavonix::bridge
