#pragma once

#include "asio_support.h"
#include "tunnel.h"

#include <optional>
#include <string>

namespace tavonix::proxy {

class SessionContext;

// A client that speaks SOCKS5 on the proxy's port: no authentication (the port is loopback), the
// CONNECT command only, carried by the same authenticated CONNECT to the upstream as an HTTP client's.
// `received` holds what the client has sent so far. What the tunnel starts with; no value when the
// request was refused (the client has had its reply) or failed.
awaitable<std::optional<TunnelStart>> handleSocks5(SessionContext& context, std::string received);

}  // namespace tavonix::proxy
