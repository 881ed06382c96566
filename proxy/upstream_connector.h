#pragma once

#include "asio_support.h"
#include "proxy_log.h"

namespace tavonix::proxy {

class SessionContext;

// Opens the session's connection to the configured upstream proxy, within the upstream time-out;
// false on failure, with the cause logged.
awaitable<bool> connectUpstream(SessionContext& context);

// The explanatory suffix for a failed connect, chosen by the error's meaning.
std::string connectErrorSuffix(const asio::error_code& error);

}  // namespace tavonix::proxy
