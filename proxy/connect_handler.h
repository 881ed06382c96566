#pragma once

#include "asio_support.h"
#include "tunnel.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavonix::proxy {

class SessionContext;

// The CONNECT request re-issued to the upstream proxy, with its authorization line (may be empty).
std::string buildConnectRequest(std::string_view host, int port, std::string_view authorizationLine);

// Performs the authenticated CONNECT upstream and, once accepted, answers the client: what the tunnel
// starts with. No value when the request failed; the cause is logged and the client gets no answer.
// `clientLeftover` holds what the client sent after its head.
awaitable<std::optional<TunnelStart>> handleConnect(SessionContext& context, const std::string& target,
                                                    std::string_view clientLeftover);

}  // namespace tavonix::proxy
