#pragma once

#include "asio_support.h"
#include "tunnel.h"
#include "wire/connect_request.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavonix::proxy {

class RequestHead;
class SessionContext;

// What the upstream made of our authenticated CONNECT.
struct UpstreamConnect {
    enum class Status { Accepted, Refused, Failed };
    Status status = Status::Failed;
    // Bytes the upstream sent after its reply head: the first bytes of the tunnel.
    std::string pending;
};

// Sends the authenticated CONNECT for host:port over the session's upstream connection and judges the
// answer; failures and refusals are logged.
awaitable<UpstreamConnect> connectThroughUpstream(SessionContext& context, std::string_view host, int port);

// Performs the authenticated CONNECT of `head` (fit to forward) upstream and, once accepted, answers the
// client: what the tunnel starts with. No value when the request failed; the cause is logged and the
// client gets no answer. `clientLeftover` holds what the client sent after its head.
awaitable<std::optional<TunnelStart>> handleConnect(SessionContext& context, const RequestHead& head,
                                                    std::string_view clientLeftover);

}  // namespace tavonix::proxy
