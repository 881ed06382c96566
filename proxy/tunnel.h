#pragma once

#include "asio_support.h"
#include "wire/http_request_framer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavonix::proxy {

class KernelPipe;
class SessionContext;

// What a tunnel starts with besides the session's two sockets: bytes that arrived with the heads and,
// for plain HTTP, the framer that rewrites and authenticates the client's further requests.
struct TunnelStart {
    std::string baseId;
    std::string clientPending;
    std::string upstreamPending;
    std::unique_ptr<HttpRequestFramer> requestFramer;
};

// A client connection joined to its upstream connection: both directions relayed at once until both
// have ended. An end read on one side is passed on while the other direction goes on (a client that
// half-closes after its request still gets the whole response); an error ends both. A plain HTTP
// connection also ends when it idles between requests or a later request head does not complete in time.
// Bytes that the framer need not see move from socket to socket inside the kernel where the system can.
class Tunnel {
public:
    Tunnel(SessionContext& context, TunnelStart start);
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    awaitable<void> run();

private:
    struct Direction {
        Tcp::socket& source;
        Tcp::socket& destination;
        bool towardsUpstream;
        std::string pending;
        std::unique_ptr<HttpRequestFramer> requestFramer;
        std::int64_t forwarded = 0;
        bool mayHaveBytes = true;
    };

    awaitable<void> relayBothWays();
    awaitable<void> pump(Direction& direction);
    awaitable<bool> deliverPending(Direction& direction);
    awaitable<bool> relayWhatIsReady(Direction& direction);
    awaitable<bool> spliceWhatIsReady(Direction& direction, KernelPipe& pipe);
    awaitable<bool> drainPipe(Direction& direction, KernelPipe& pipe);
    awaitable<bool> copyWhatIsReady(Direction& direction);
    awaitable<bool> deliver(Direction& direction, std::string_view bytes);
    awaitable<bool> deliverRewritten(Direction& direction, std::string_view bytes);
    awaitable<bool> send(Direction& direction, std::string_view bytes);
    void count(Direction& direction, std::size_t delivered);
    awaitable<void> passOnEnd(Direction& direction);
    void refuseLaterRequest(Direction& direction, std::string_view answer);
    void endAfterFailure(const std::string& failureLine);
    std::string idleTimeoutLine() const;
    std::string label(const Direction& direction) const;
    std::string readFailureLine(const Direction& direction, const asio::error_code& error) const;
    std::string writeFailureLine(const Direction& direction, const asio::error_code& error) const;
    void endBoth();
    void leaveFraming();
    void noteActivity();
    void finish(Direction& direction);
    void openRelay(const Direction& direction);
    std::string relayId(const Direction& direction) const;

    SessionContext& context_;
    // What the relay ids in the log lines are made of, only when a line is written.
    const std::string baseId_;
    Direction toUpstream_;
    Direction toClient_;
    std::string framed_;
    // Sent to the client after the upstream's last byte, when a later request was refused.
    std::string clientAnswer_;
    bool ending_ = false;
    bool headDeadlineArmed_ = false;
};

}  // namespace tavonix::proxy
