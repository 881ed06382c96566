#include "tunnel.h"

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
struct RelayTask {
    std::shared_ptr<Tunnel> tunnel;
    Socket& sourceSocket;
    Socket& destinationSocket;
    std::int64_t byteCounter = 0;
    std::string directionLabel;
    std::string relayId;
    ServerResources server;
    bool clientToUpstream;
    std::string pending;
    std::unique_ptr<HttpRequestFramer> requestFramer;
};

enum class RelayEnd { TunnelEnded, PeerClosed, Failed };

class Relay {
public:
    explicit Relay(RelayTask& task) : task_(task) {}

    RelayEnd run()
    {
        if (!task_.pending.empty() && !forward(task_.pending))
            return RelayEnd::Failed;
        task_.pending.clear();
        task_.pending.shrink_to_fit();
        char buffer[kRelayBufferSize];
        bool drained = false;
        while (task_.tunnel->isRunning()) {
            // A short read has most likely emptied the socket: wait first rather than spend a
            // receive on learning that nothing is there.
            if (drained)
                waitReadable(task_.sourceSocket, -1);  // a failure shows in the receive
            const IoResult received = task_.sourceSocket.receive(buffer, sizeof buffer);
            if (received > 0) {
                if (!forward(std::string_view(buffer, static_cast<std::size_t>(received))))
                    return RelayEnd::Failed;
                drained = static_cast<std::size_t>(received) < sizeof buffer;
                continue;
            }
            drained = false;
            if (received == 0) {
                if (!task_.tunnel->isRunning())
                    break;
                task_.server.info(task_.directionLabel + ": 连接关闭");
                return RelayEnd::PeerClosed;
            }
            const int error = lastSocketError();
            if (isWouldBlock(error)) {
                // Sleeps in the kernel until data, an end or a tear-down arrives: idle tunnels cost nothing.
                if (waitReadable(task_.sourceSocket, -1) != Readiness::Failed)
                    continue;
            }
            if (task_.tunnel->isRunning())
                task_.server.error(task_.directionLabel + ": 读取错误: " + std::to_string(lastSocketError()));
            return RelayEnd::Failed;
        }
        return RelayEnd::TunnelEnded;
    }

    std::int64_t forwardedTotal() const { return forwardedTotal_; }

private:
    bool forward(std::string_view bytes)
    {
        if (!task_.requestFramer)
            return deliver(bytes);
        framed_.clear();
        if (task_.requestFramer->transform(bytes, framed_) == HttpRequestFramer::Result::Failed)
            return false;
        return deliver(framed_);
    }

    bool deliver(std::string_view bytes)
    {
        std::size_t sent = 0;
        bool ok = true;
        while (sent < bytes.size()) {
            const IoResult result = task_.destinationSocket.send(bytes.data() + sent, bytes.size() - sent);
            if (result > 0) {
                sent += static_cast<std::size_t>(result);
                continue;
            }
            const int error = lastSocketError();
            if (result < 0 && isWouldBlock(error)
                && waitWritable(task_.destinationSocket, -1) == Readiness::Ready)
                continue;
            if (task_.tunnel->isRunning())
                task_.server.error("转发" + task_.directionLabel + "数据失败: " + std::to_string(error));
            ok = false;
            break;
        }
        forwardedTotal_ += static_cast<std::int64_t>(sent);
        task_.byteCounter += static_cast<std::int64_t>(sent);
        return ok;
    }

    RelayTask& task_;
    std::int64_t forwardedTotal_ = 0;
    std::string framed_;
};

void relayLoop(std::shared_ptr<RelayTask> task)
{
    const ServerResources server = task->server;
    server.registry.add(task->relayId);
    Relay relay(*task);
    RelayEnd end = RelayEnd::Failed;
    try {
        end = relay.run();
    } catch (const std::exception& e) {
        server.error(task->directionLabel + ": 异常: " + e.what());
    }
    if (end == RelayEnd::PeerClosed) {
        // Pass the end on and let the other direction finish: a client that half-closes after
        // its request still gets the whole response.
        task->destinationSocket.shutdownWrite();
    } else {
        task->tunnel->tearDown();
    }
    if (task->clientToUpstream)
        server.totals.addSent(task->byteCounter);
    else
        server.totals.addReceived(task->byteCounter);
    if (relay.forwardedTotal() > kLargeTransferBytes) {
        server.info(task->directionLabel + ": 转发线程结束，总共转发 " + std::to_string(relay.forwardedTotal() / 1024)
                    + " KB");
    }
    server.registry.remove(task->relayId);
    task.reset();
    server.registry.relayFinished();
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
    auto tunnel = std::make_shared<Tunnel>(resources.registry, std::move(client), std::move(upstream));

    auto clientToUpstream = std::shared_ptr<RelayTask>(new RelayTask{
        tunnel, tunnel->client(), tunnel->upstream(), 0, start.logPrefix + "客户端->代理", start.baseId + "-c2p",
        resources, true, std::move(start.clientPending), std::move(start.requestFramer)});
    auto upstreamToClient = std::shared_ptr<RelayTask>(new RelayTask{
        tunnel, tunnel->upstream(), tunnel->client(), 0, start.logPrefix + "代理->客户端", start.baseId + "-p2c",
        resources, false, std::move(start.upstreamPending), nullptr});

    for (auto* task : {&clientToUpstream, &upstreamToClient}) {
        resources.registry.relayStarted();
        try {
            // The relay owns its task alone, so letting go of it at the end releases the tunnel.
            resources.workers.run([relay = std::move(*task)]() mutable { relayLoop(std::move(relay)); });
        } catch (const std::system_error& e) {
            resources.registry.relayFinished();
            resources.error(start.logPrefix + "创建转发线程失败: " + e.what());
            tunnel->tearDown();
        }
    }
}

}  // namespace tavonix::proxy
