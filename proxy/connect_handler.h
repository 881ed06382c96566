#pragma once

#include "socket.h"

#include <string>
#include <string_view>

namespace tavonix::proxy {

struct SessionContext;

// The CONNECT request re-issued to the upstream proxy, with its authorization line (may be empty).
std::string buildConnectRequest(std::string_view host, int port, std::string_view authorizationLine);

// Performs the authenticated CONNECT upstream and, once accepted, answers the client and starts the
// tunnel (true: the tunnel owns both sockets). On false the upstream socket is closed and the client
// socket is left to the session. `clientLeftover` holds what the client sent after its head.
bool handleConnect(const SessionContext& context, Socket& client, Socket upstream, const std::string& target,
                   std::string_view clientLeftover);

}  // namespace tavonix::proxy
