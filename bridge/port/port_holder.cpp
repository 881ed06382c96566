/*
 * Chooses, from rows of a TCP table, the socket that blocks a loopback port, and words the Chinese
 * messages about a taken or reserved port. The LoopbackAddress decides which local addresses, in
 * which family, count as covering the port.
 */
#include "port/port_holder.h"

namespace tavonix::bridge {

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr std::array<std::uint8_t, 16> kAny6{};
constexpr std::array<std::uint8_t, 16> kMappedLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
constexpr std::array<std::uint8_t, 16> kMappedAny{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};

bool coversLoopback(const TcpTableRow& row, LoopbackAddress address)
{
    switch (address) {
        case LoopbackAddress::Ipv4:
            return !row.ipv6 && (row.localAddress == kLoopback || row.localAddress == 0);
        case LoopbackAddress::Ipv6:
            return row.ipv6 && (row.localAddress6 == kLoopback6 || row.localAddress6 == kAny6);
        case LoopbackAddress::Ipv4ThroughIpv6:
            return row.ipv6
                   && (row.localAddress6 == kAny6 || row.localAddress6 == kMappedLoopback
                       || row.localAddress6 == kMappedAny);
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

std::string holderInParentheses(const PortHolder& holder)
{
    // Full-width parentheses and comma match the Chinese message text.
    return "（" + holder.program + "，进程号 " + std::to_string(holder.pid) + "）";
}

}  // namespace

std::optional<TcpTableRow> rowHoldingLoopbackPort(const std::vector<TcpTableRow>& rows, std::uint16_t port,
                                                  LoopbackAddress address)
{
    std::optional<TcpTableRow> bound;
    for (const TcpTableRow& row : rows) {
        if (row.localPort != port || !coversLoopback(row, address))
            continue;
        if (row.listening)
            return row;
        if (!bound)
            bound = row;
    }
    return bound;
}

std::string portTakenMessage(std::uint16_t port, const std::optional<PortHolder>& holder)
{
    std::string message = "本地端口" + std::to_string(port) + "已被占用";
    if (holder)
        message += holderInParentheses(*holder);
    return message;
}

std::string ipv6PortTakenMessage(std::uint16_t port, const PortHolder& holder)
{
    const std::string number = std::to_string(port);
    return "IPv6回环地址 [::1]:" + number + " 已被占用" + holderInParentheses(holder)
           + "，本地代理只在 127.0.0.1:" + number + " 上监听";
}

std::string portReservedMessage(std::uint16_t port)
{
    return "本地端口" + std::to_string(port)
           + "被系统保留，无法使用（可用 netsh interface ipv4 show excludedportrange protocol=tcp 查看保留的端口范围）";
}

}  // namespace tavonix::bridge
