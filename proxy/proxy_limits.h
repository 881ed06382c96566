#pragma once

#include <cstddef>
#include <string>

namespace tavonix::proxy {

// Bounds on what clients can make the proxy hold. Tests lower them.
struct ProxyLimits {
    // Clients served at once: sessions still reading their request and open tunnels. Each costs a
    // thread and two sockets; a client past the cap is closed at once.
    std::size_t maxClients = 1024;
    // The largest request head (request line, header lines and the blank line) forwarded; a larger
    // one ends the client's connection. Far above what browsers send, cookies and all.
    std::size_t maxRequestHead = 16384 + 8192;
};

// The log line for a request head, the first or a later one, that did not complete in time.
inline constexpr const char* kHeadTimedOutLine = "接收客户端请求头超时，已关闭连接";

// The log line for a request head past the cap, for the first request and for later ones alike.
inline std::string requestHeadTooLargeLine(std::size_t maxRequestHead)
{
    return "请求头过大 (超过 " + std::to_string(maxRequestHead) + " 字节)，已关闭连接";
}

}  // namespace tavonix::proxy
