#pragma once

#include "asio_support.h"
#include "session_context.h"
#include "session_table.h"
#include "tunnel.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavonix::proxy {

// One accepted client connection: reads its request head, opens the upstream connection, hands the
// request to the CONNECT or the plain HTTP handler and then relays the tunnel, all on the event loop
// whose context made the client's socket. A failed request is answered by closing the connection; a
// request head unfit to forward (see RequestHead) gets a 400 first, before anything is opened upstream.
// A client whose first byte is SOCKS5's version speaks SOCKS5.
class ProxySession : public std::enable_shared_from_this<ProxySession> {
public:
    ProxySession(ServerResources& server, const LogSink& log, Tcp::socket client, std::int32_t number);
    ~ProxySession();
    ProxySession(const ProxySession&) = delete;
    ProxySession& operator=(const ProxySession&) = delete;

    // Runs the session on its loop; the session lives until its work and its watchdog have ended.
    void start();
    // Ends the session from any thread; it is gone soon after.
    void terminate();

    std::int32_t number() const { return context_.number; }
    ConnectionInfo connectionInfo() const;

private:
    enum class HeadRead { Complete, Failed, TimedOut, TooLarge, Socks5 };

    awaitable<void> handleClient();
    awaitable<std::optional<TunnelStart>> serveRequest();
    awaitable<HeadRead> readHead(std::string& head);
    void reportHeadFailure(HeadRead read) const;
    awaitable<std::optional<TunnelStart>> processRequest(std::string headBuffer);
    awaitable<void> refuseRequest(std::string_view reason);

    SessionContext context_;
};

}  // namespace tavonix::proxy
