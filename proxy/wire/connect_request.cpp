/*
 * Writes the CONNECT request head sent to the upstream proxy, naming the target as host:port and
 * asking for a kept-alive connection.
 */
#include "wire/connect_request.h"

namespace tavonix::proxy {

std::string buildConnectRequest(std::string_view host, int port, std::string_view authorizationLine)
{
    const std::string authority = std::string(host) + ":" + std::to_string(port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\n";
    request += "Host: " + authority + "\r\n";
    // Appended as given, between other lines, so a non-empty line must carry its own "\r\n".
    request += authorizationLine;
    request += "Connection: Keep-Alive\r\n";
    request += "Keep-Alive: timeout=900, max=1000\r\n";
    request += "Proxy-Connection: Keep-Alive\r\n";
    request += "\r\n";
    return request;
}

}  // namespace tavonix::proxy
