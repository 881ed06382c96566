#pragma once

#include "http_request_framer.h"
#include "socket.h"

#include <atomic>
#include <memory>
#include <string>

namespace tavonix::proxy {

class TunnelRegistry;
struct ServerResources;

// A client connection joined to its upstream connection. The server's registry knows every live
// tunnel, so it can end them all; the sockets close once, when the tunnel goes.
class Tunnel {
public:
    Tunnel(TunnelRegistry& registry, Socket client, Socket upstream);
    ~Tunnel();
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // Stops both directions at once: a shut-down socket wakes the relay waiting on it.
    void tearDown();
    bool isRunning() const { return tunnelRunning.load(); }

    Socket& client() { return client_; }
    Socket& upstream() { return upstream_; }

private:
    TunnelRegistry& registry_;
    Socket client_;
    Socket upstream_;
    std::atomic<bool> tunnelRunning{true};
};

// What a tunnel starts with besides its sockets: bytes that arrived with the heads and, for plain
// HTTP, the framer that authenticates the client's further requests.
struct TunnelStart {
    std::string baseId;
    std::string logPrefix;
    std::string clientPending;
    std::string upstreamPending;
    std::unique_ptr<HttpRequestFramer> requestFramer;
};

// Hands both sockets to the tunnel's relay and returns. Called from a session, the relay runs on the
// session's own thread once the session is over.
void startTunnel(const ServerResources& resources, Socket client, Socket upstream, TunnelStart start);

}  // namespace tavonix::proxy
