#include "proxy_session.h"

#include "connect_handler.h"
#include "http_forwarder.h"
#include "socks5_handler.h"
#include "upstream_connector.h"
#include "wire/request_head.h"
#include "wire/request_head_check.h"
#include "wire/socks5_request.h"

#include <exception>

namespace tavonix::proxy {

namespace {

constexpr std::size_t kReceiveSize = 8191;

}  // namespace

ProxySession::ProxySession(ServerResources& server, const LogSink& log, Tcp::socket client, std::int32_t number)
    : context_(server, log, std::move(client), number)
{}

ProxySession::~ProxySession() { context_.server.sessions.remove(context_.number); }

void ProxySession::start()
{
    asio::co_spawn(context_.client.get_executor(), handleClient(),
                   [self = shared_from_this()](std::exception_ptr failure) {
                       if (failure) {
                           try {
                               std::rethrow_exception(failure);
                           } catch (const std::exception& e) {
                               self->context_.error(std::string("异常: ") + e.what());
                           }
                       }
                       self->context_.finish();
                   });
}

void ProxySession::terminate()
{
    asio::post(context_.client.get_executor(), [self = shared_from_this()] { self->context_.terminate(); });
}

ConnectionInfo ProxySession::connectionInfo() const
{
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - context_.acceptedAt);
    return {context_.number, context_.target(), context_.bytesSent(), context_.bytesReceived(), age.count()};
}

awaitable<void> ProxySession::handleClient()
{
    context_.watch(shared_from_this());
    context_.info("新客户端连接");
    // The request's coroutines end before the tunnel starts: a tunnel that lives for hours holds only
    // what is its own.
    std::optional<TunnelStart> start = co_await serveRequest();
    if (!start)
        co_return;
    Tunnel tunnel(context_, std::move(*start));
    co_await tunnel.run();
}

awaitable<std::optional<TunnelStart>> ProxySession::serveRequest()
{
    std::string head;
    const HeadRead read = co_await readHead(head);
    if (read != HeadRead::Complete && read != HeadRead::Socks5) {
        reportHeadFailure(read);
        co_return std::nullopt;
    }
    std::optional<TunnelStart> tunnel;
    // Not a ?: with a co_await in each arm: GCC 12 builds that into a corrupt result.
    if (read == HeadRead::Socks5)
        tunnel = co_await handleSocks5(context_, std::move(head));
    else
        tunnel = co_await processRequest(std::move(head));
    context_.info("客户端连接处理完成");
    co_return tunnel;
}

void ProxySession::reportHeadFailure(HeadRead read) const
{
    switch (read) {
        case HeadRead::Failed:
            context_.error("接收客户端请求失败或连接已断开");
            break;
        case HeadRead::TimedOut:
            context_.error(kHeadTimedOutLine);
            break;
        case HeadRead::TooLarge:
            // Forwarding a cut head would send the upstream a broken request; the client is closed.
            context_.error(requestHeadTooLargeLine(context_.server.limits.maxRequestHead));
            break;
        case HeadRead::Complete:
        case HeadRead::Socks5:
            break;
    }
}

awaitable<ProxySession::HeadRead> ProxySession::readHead(std::string& head)
{
    // However slowly its bytes come, the head has this long from the accept.
    context_.setDeadline(context_.acceptedAt + context_.server.timeouts.clientReceive);
    const std::size_t maxHead = context_.server.limits.maxRequestHead;
    for (;;) {
        // A terminator may straddle two reads; the bytes searched before need no second look.
        const std::size_t searchedUpTo = head.size();
        if (co_await context_.receiveSome(context_.client, head, kReceiveSize)) {
            if (head.empty() || context_.terminated())
                co_return HeadRead::Failed;
            // A client that ends its sending after part of a head has said all it will: what came is
            // judged, and refused, as it is. One that is still sending when the time is up is not served
            // at all, or a byte now and then would hold a session for good.
            co_return context_.timedOut() ? HeadRead::TimedOut : HeadRead::Complete;
        }
        // No HTTP method starts with this byte.
        if (static_cast<std::uint8_t>(head.front()) == kSocks5Version)
            co_return HeadRead::Socks5;
        const std::size_t end = RequestHead::findEnd(head, searchedUpTo);
        if (end != std::string::npos)
            co_return end <= maxHead ? HeadRead::Complete : HeadRead::TooLarge;
        // Without its end in this many bytes the head is past the cap, whatever still comes.
        if (head.size() >= maxHead)
            co_return HeadRead::TooLarge;
    }
}

awaitable<std::optional<TunnelStart>> ProxySession::processRequest(std::string headBuffer)
{
    const RequestHead head(headBuffer);
    context_.info("处理 " + std::string(head.method()) + " 请求: " + std::string(head.target()));
    // A plain request head goes upstream with our credentials: the upstream must read it as we do. A
    // CONNECT's target goes into a request of ours: it must name a host and a port, nothing more. Nothing
    // is opened upstream for a head that is refused.
    if (!head.fit()) {
        co_await refuseRequest(head.problem());
        co_return std::nullopt;
    }
    if (!co_await connectUpstream(context_))
        co_return std::nullopt;
    if (!head.isConnect())
        co_return co_await handleHttp(context_, head, headBuffer);
    co_return co_await handleConnect(context_, head, std::string_view(headBuffer).substr(head.size()));
}

awaitable<void> ProxySession::refuseRequest(std::string_view reason)
{
    context_.error(badRequestLine(reason));
    context_.setDeadlineAfter(context_.server.timeouts.upstreamSendReceive);
    std::size_t written = 0;
    co_await context_.writeAll(context_.client, kBadRequestAnswer, written);
}

}  // namespace tavonix::proxy
