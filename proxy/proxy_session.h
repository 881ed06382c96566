#pragma once

#include "session_context.h"
#include "socket.h"

#include <string>

namespace tavonix::proxy {

// One accepted client connection: reads its request head, opens the upstream connection and hands
// the request to the CONNECT or the plain HTTP handler. A failed request is answered by closing
// the connection, never with an HTTP error.
class ProxySession {
public:
    ProxySession(const ServerResources& server, const UpstreamProxyConfig& config, const ProxyTimeouts& timeouts,
                 const ProxyLimits& limits, const WakeSignal* stopSignal, Socket client, int sessionNumber);

    // The session thread's body.
    void handleClient();

private:
    enum class HeadRead { Complete, Failed, TooLarge };

    HeadRead readHead(std::string& head);
    bool processRequest(const std::string& headBuffer);

    SessionContext context_;
    Socket client_;
};

}  // namespace tavonix::proxy
