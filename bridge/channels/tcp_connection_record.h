#pragma once

#include <cstdint>
#include <string>

namespace tavonix::bridge {

struct TcpConnectionRecord {
    std::string sourceIp;
    std::int32_t sourcePort = 0;
    std::string destIp;
    std::int32_t destPort = 0;
    bool isRouted = false;
    std::string timestamp;  // local time of recording, "%Y-%m-%d %H:%M:%S"
};

}  // namespace tavonix::bridge
