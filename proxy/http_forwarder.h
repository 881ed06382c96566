#pragma once

#include "asio_support.h"
#include "forwarded_request.h"
#include "http_text.h"
#include "tunnel.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavonix::proxy {

class SessionContext;

// Forwards the request in `headBuffer` (head and any body bytes that came with it): what the tunnel that
// carries the response and the client's further requests starts with. No value when the request failed;
// the cause is logged and the client gets no answer.
awaitable<std::optional<TunnelStart>> handleHttp(SessionContext& context, const RequestLine& requestLine,
                                                 const std::string& headBuffer);

}  // namespace tavonix::proxy
