#pragma once

#include "socket.h"

namespace tavonix::proxy {

struct ServerResources;
struct SessionContext;

// Socket options shared by every client and upstream socket; failures are logged and ignored.
bool applySocketOptions(Socket& socket, const ServerResources& server);

// Opens the blocking connection to the configured upstream proxy; an invalid socket on failure,
// with the cause logged.
Socket connectUpstream(const SessionContext& context);

}  // namespace tavonix::proxy
