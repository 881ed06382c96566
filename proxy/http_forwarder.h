#pragma once

#include "asio_support.h"
#include "tunnel.h"

#include <optional>
#include <string_view>

namespace tavonix::proxy {

class RequestHead;
class SessionContext;

// Forwards the request `head`, fit to forward, and the body bytes that came with it in `received` (which
// starts with the head): what the tunnel that carries the response and the client's further requests
// starts with. No value when the request failed; the cause is logged and the client gets no answer.
awaitable<std::optional<TunnelStart>> handleHttp(SessionContext& context, const RequestHead& head,
                                                 std::string_view received);

}  // namespace tavonix::proxy
