#include "tunnel.h"

#include "proxy_limits.h"
#include "server_resources.h"
#include "traffic_totals.h"
#include "tunnel_registry.h"
#include "worker_pool.h"

#include <cstdint>
#include <exception>
#include <system_error>

namespace tavonix::proxy {

namespace {

// 64 KiB per receive: with 8 KiB chunks the relay's system calls alone held bulk transfers to about
// two thirds of what the upstream proxy delivers directly.
constexpr std::size_t kRelayBufferSize = 65536;
constexpr std::int64_t kLargeTransferBytes = 1024 * 1024;

// One direction of a tunnel.
struct RelayDirection {
    RelayDirection(Socket& from, Socket& to, std::string directionLabel, std::string id, bool towardsUpstream,
                   std::unique_ptr<HttpRequestFramer> framer = nullptr)
        : source(from), destination(to), label(std::move(directionLabel)), relayId(std::move(id)),
          clientToUpstream(towardsUpstream), requestFramer(std::move(framer))
    {
    }

    Socket& source;
    Socket& destination;
    std::string label;
    std::string relayId;
    bool clientToUpstream;
    std::unique_ptr<HttpRequestFramer> requestFramer;
    // Read but not yet taken by the destination; the source is not read again until it is gone.
    std::string unsent;
    std::size_t unsentOffset = 0;
    bool sourceReadable = false;
    bool open = true;
    std::int64_t forwarded = 0;

    bool hasUnsent() const { return unsentOffset < unsent.size(); }
    bool waitsToRead() const { return open && !hasUnsent(); }
    bool waitsToWrite() const { return open && hasUnsent(); }
};

enum class Step { Idle, Progressed, PeerClosed, Stop };

// Relays both directions of a tunnel on one thread: it waits on both sockets at once and moves
// whatever is ready, so a request and its answer cost no hand-over between threads. An end read on
// one side is passed on while the other direction goes on; an error or a tear-down ends both.
class TunnelRelay {
public:
    TunnelRelay(const ServerResources& server, Socket client, Socket upstream, TunnelStart start)
        : server_(server),
          tunnel_(server.registry, std::move(client), std::move(upstream)),
          toUpstream_{tunnel_.client(), tunnel_.upstream(), start.logPrefix + "客户端->代理", start.baseId + "-c2p",
                      true, std::move(start.requestFramer)},
          toClient_{tunnel_.upstream(), tunnel_.client(), start.logPrefix + "代理->客户端", start.baseId + "-p2c", false},
          logPrefix_(start.logPrefix),
          clientPending_(std::move(start.clientPending)),
          upstreamPending_(std::move(start.upstreamPending))
    {
    }

    TunnelRegistry& registry() const { return server_.registry; }

    void run()
    {
        server_.registry.add(toUpstream_.relayId);
        server_.registry.add(toClient_.relayId);
        try {
            relay();
        } catch (const std::exception& e) {
            server_.error(current_->label + ": 异常: " + e.what());
        }
        if (toUpstream_.open || toClient_.open)
            tunnel_.tearDown();
        for (RelayDirection* direction : {&toUpstream_, &toClient_}) {
            if (direction->open)
                finish(*direction);
        }
    }

private:
    // Returns when both directions have ended, on an error, or when the tunnel is torn down.
    void relay()
    {
        if (!deliverPending(toUpstream_, clientPending_) || !deliverPending(toClient_, upstreamPending_))
            return;
        char buffer[kRelayBufferSize];
        while (tunnel_.isRunning() && (toUpstream_.open || toClient_.open)) {
            bool progressed = false;
            for (RelayDirection* direction : {&toUpstream_, &toClient_}) {
                if (!direction->open)
                    continue;
                current_ = direction;
                const Step step = pump(*direction, buffer);
                if (step == Step::Stop)
                    return;
                if (step == Step::PeerClosed) {
                    // Pass the end on and let the other direction finish: a client that half-closes
                    // after its request still gets the whole response.
                    direction->destination.shutdownWrite();
                    finish(*direction);
                }
                progressed = progressed || step != Step::Idle;
            }
            if (!progressed && !waitForEither())
                return;
        }
    }

    bool deliverPending(RelayDirection& direction, std::string& pending)
    {
        current_ = &direction;
        const bool delivered = pending.empty() || deliver(direction, pending);
        std::string().swap(pending);
        return delivered;
    }

    Step pump(RelayDirection& direction, char* buffer)
    {
        if (direction.hasUnsent())
            return flush(direction);
        if (!direction.sourceReadable)
            return Step::Idle;
        const IoResult received = direction.source.receive(buffer, kRelayBufferSize);
        if (received > 0) {
            // A short read has most likely emptied the socket: wait before reading again rather than
            // spend a receive on learning that nothing is there.
            direction.sourceReadable = static_cast<std::size_t>(received) == kRelayBufferSize;
            return deliver(direction, std::string_view(buffer, static_cast<std::size_t>(received))) ? Step::Progressed
                                                                                                  : Step::Stop;
        }
        if (received == 0) {
            if (!tunnel_.isRunning())
                return Step::Stop;
            server_.info(direction.label + ": 连接关闭");
            return Step::PeerClosed;
        }
        const int error = lastSocketError();
        if (isWouldBlock(error)) {
            direction.sourceReadable = false;
            return Step::Idle;
        }
        if (tunnel_.isRunning())
            server_.error(direction.label + ": 读取错误: " + std::to_string(error));
        return Step::Stop;
    }

    // Sends what the destination takes now and keeps the rest for when it has room.
    bool deliver(RelayDirection& direction, std::string_view bytes)
    {
        if (direction.requestFramer) {
            framed_.clear();
            const HttpRequestFramer::Result framing = direction.requestFramer->transform(bytes, framed_);
            if (framing == HttpRequestFramer::Result::HeadTooLarge)
                server_.error(logPrefix_ + requestHeadTooLargeLine(direction.requestFramer->maxHeadSize()));
            if (framing != HttpRequestFramer::Result::Ok)
                return false;
            bytes = framed_;
        }
        std::size_t sent = 0;
        if (!sendNow(direction, bytes, sent))
            return false;
        if (sent < bytes.size()) {
            direction.unsent.assign(bytes.substr(sent));
            direction.unsentOffset = 0;
        }
        return true;
    }

    Step flush(RelayDirection& direction)
    {
        std::size_t sent = 0;
        if (!sendNow(direction, std::string_view(direction.unsent).substr(direction.unsentOffset), sent))
            return Step::Stop;
        direction.unsentOffset += sent;
        if (!direction.hasUnsent()) {
            direction.unsent.clear();
            direction.unsentOffset = 0;
        }
        return sent > 0 ? Step::Progressed : Step::Idle;
    }

    // False after a failure, which is logged while the tunnel runs.
    bool sendNow(RelayDirection& direction, std::string_view bytes, std::size_t& sent)
    {
        bool ok = true;
        while (sent < bytes.size()) {
            const IoResult result = direction.destination.send(bytes.data() + sent, bytes.size() - sent);
            if (result > 0) {
                sent += static_cast<std::size_t>(result);
                continue;
            }
            const int error = lastSocketError();
            if (result < 0 && isWouldBlock(error))
                break;
            if (tunnel_.isRunning())
                server_.error("转发" + direction.label + "数据失败: " + std::to_string(error));
            ok = false;
            break;
        }
        direction.forwarded += static_cast<std::int64_t>(sent);
        // Counted as it flows, not when the tunnel ends, so the once-a-second totals show live rates
        // also for long downloads.
        countTraffic(direction, static_cast<std::int64_t>(sent));
        return ok;
    }

    // Sleeps in the kernel until data, room, an end or a tear-down arrives: idle tunnels cost nothing.
    bool waitForEither()
    {
        SocketInterest interests[] = {
            {&tunnel_.client(), toUpstream_.waitsToRead(), toClient_.waitsToWrite()},
            {&tunnel_.upstream(), toClient_.waitsToRead(), toUpstream_.waitsToWrite()},
        };
        if (waitForAny(interests, -1) == Readiness::Failed) {
            if (tunnel_.isRunning()) {
                const RelayDirection& waiting = toUpstream_.open ? toUpstream_ : toClient_;
                server_.error(waiting.label + ": 读取错误: " + std::to_string(lastSocketError()));
            }
            return false;
        }
        toUpstream_.sourceReadable = interests[0].readable;
        toClient_.sourceReadable = interests[1].readable;
        return true;
    }

    void countTraffic(const RelayDirection& direction, std::int64_t bytes)
    {
        if (bytes == 0)
            return;
        if (direction.clientToUpstream)
            server_.totals.addSent(bytes);
        else
            server_.totals.addReceived(bytes);
    }

    void finish(RelayDirection& direction)
    {
        direction.open = false;
        if (direction.forwarded > kLargeTransferBytes) {
            server_.info(direction.label + ": 转发线程结束，总共转发 " + std::to_string(direction.forwarded / 1024)
                         + " KB");
        }
        server_.registry.remove(direction.relayId);
    }

    ServerResources server_;
    Tunnel tunnel_;
    RelayDirection toUpstream_;
    RelayDirection toClient_;
    std::string logPrefix_;
    std::string clientPending_;
    std::string upstreamPending_;
    std::string framed_;
    RelayDirection* current_ = &toUpstream_;  // the direction at work, for a failure's log line
};

void relayLoop(std::shared_ptr<TunnelRelay> relay)
{
    TunnelRegistry& registry = relay->registry();
    relay->run();
    relay.reset();  // closes both sockets while the server is sure to be there
    registry.relayFinished();
}

}  // namespace

Tunnel::Tunnel(TunnelRegistry& registry, Socket client, Socket upstream)
    : registry_(registry), client_(std::move(client)), upstream_(std::move(upstream))
{
    registry_.track(this);
}

Tunnel::~Tunnel()
{
    registry_.untrack(this);
}

void Tunnel::tearDown()
{
    tunnelRunning = false;
    client_.shutdownBoth();
    upstream_.shutdownBoth();
}

void startTunnel(const ServerResources& resources, Socket client, Socket upstream, TunnelStart start)
{
    client.setNonBlocking(true);
    upstream.setNonBlocking(true);
    const std::string logPrefix = start.logPrefix;
    auto relay = std::make_shared<TunnelRelay>(resources, std::move(client), std::move(upstream), std::move(start));
    resources.registry.relayStarted();
    try {
        // The relay owns itself alone, so letting go of it at the end closes the tunnel.
        resources.workers.runNext([relay = std::move(relay)]() mutable { relayLoop(std::move(relay)); });
    } catch (const std::system_error& e) {
        resources.registry.relayFinished();
        resources.error(logPrefix + "创建转发线程失败: " + e.what());
    }
}

}  // namespace tavonix::proxy
