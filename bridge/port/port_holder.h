#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavonix::bridge {

// A program that holds a local TCP port.
struct PortHolder {
    std::string program;
    std::uint32_t pid = 0;
};

// The loopback address of a local port: 127.0.0.1, or [::1], where the proxy also answers; or 127.0.0.1
// as an IPv6 socket holds it, seen in the IPv6 table only: bound to every IPv6 address without
// IPV6_V6ONLY (which the table does not tell), or to 127.0.0.1 or every address mapped into IPv6.
enum class LoopbackAddress { Ipv4, Ipv6, Ipv4ThroughIpv6 };

// One row of the system's TCP table (IPv4) or of its IPv6 table, as far as finding a port's holder
// needs it.
struct TcpTableRow {
    bool ipv6 = false;
    std::uint32_t localAddress = 0;                // IPv4 in host order; 0 for any address
    std::array<std::uint8_t, 16> localAddress6{};  // IPv6 in network order; all zero for any address
    std::uint16_t localPort = 0;
    bool listening = false;
    // The process (Windows tables name it) or the socket's inode (Linux tables name that).
    std::uint32_t pid = 0;
    std::uint64_t inode = 0;
};

// The row that keeps 127.0.0.1:port (or [::1]:port) from us: a listener on loopback or on every address
// of that family first, then any other socket bound there. Rows of the other family are no obstacle.
std::optional<TcpTableRow> rowHoldingLoopbackPort(const std::vector<TcpTableRow>& rows, std::uint16_t port,
                                                  LoopbackAddress address = LoopbackAddress::Ipv4);

// Finds which program holds a loopback port, from the system's tables.
class PortHolderLookup {
public:
    virtual ~PortHolderLookup() = default;
    virtual std::optional<PortHolder> holderOf(std::uint16_t port, LoopbackAddress address) = 0;
    std::optional<PortHolder> holderOf(std::uint16_t port) { return holderOf(port, LoopbackAddress::Ipv4); }
};

std::uint32_t currentProcessId();

// The system's own lookup (chosen per OS); null where there is none.
std::unique_ptr<PortHolderLookup> systemPortHolderLookup();

// "本地端口20888已被占用（<program>，进程号 <pid>）", or without the parenthesis when the holder is unknown.
std::string portTakenMessage(std::uint16_t port, const std::optional<PortHolder>& holder);
// The proxy listens on 127.0.0.1 alone because another program holds [::1]:port: programs that resolve
// "localhost" to ::1 reach that program instead.
std::string ipv6PortTakenMessage(std::uint16_t port, const PortHolder& holder);
// The port lies in a range the system reserved for itself (Hyper-V, WSL).
std::string portReservedMessage(std::uint16_t port);

}  // namespace tavonix::bridge
