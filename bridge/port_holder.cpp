#include "port_holder.h"

namespace tavonix::bridge {

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// Addresses are host-order values, so 0x7F000001 is 127.0.0.1.
bool coversLoopback(const TcpTableRow& row) { return row.localAddress == kLoopback || row.localAddress == 0; }

}  // namespace

std::optional<TcpTableRow> rowHoldingLoopbackPort(const std::vector<TcpTableRow>& rows, std::uint16_t port)
{
    std::optional<TcpTableRow> bound;
    for (const TcpTableRow& row : rows) {
        if (row.localPort != port || !coversLoopback(row))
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
        message += "（" + holder->program + "，进程号 " + std::to_string(holder->pid) + "）";
    return message;
}

std::string portReservedMessage(std::uint16_t port)
{
    return "本地端口" + std::to_string(port)
           + "被系统保留，无法使用（可用 netsh interface ipv4 show excludedportrange protocol=tcp 查看保留的端口范围）";
}

}  // namespace tavonix::bridge
