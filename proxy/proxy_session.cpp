#include "proxy_session.h"

#include "connect_handler.h"
#include "http_forwarder.h"
#include "http_text.h"
#include "request_head_check.h"
#include "socks5_handler.h"
#include "socks5_request.h"
#include "upstream_connector.h"

#include <exception>

namespace tavonix::proxy {

namespace {

constexpr std::size_t kReceiveSize = 8191;

}  // namespace

ProxySession::ProxySession(ServerResources& server, const LogSink& log, Tcp::socket client, std::int32_t number)
    : loop_(client.get_executor()), context_(server, log, std::move(client), number)
{}

ProxySession::~ProxySession() { context_.server.sessions.remove(context_.number); }

void ProxySession::start()
{
    auto self = shared_from_this();
    asio::co_spawn(loop_, context_.watch(), [self](std::exception_ptr) {});
    asio::co_spawn(loop_, handleClient(), [self](std::exception_ptr failure) {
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
    asio::post(loop_, [self = shared_from_this()] { self->context_.terminate(); });
}

ConnectionInfo ProxySession::connectionInfo() const
{
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - context_.acceptedAt);
    return {context_.number, context_.target(), context_.bytesSent(), context_.bytesReceived(), age.count()};
}

awaitable<void> ProxySession::handleClient()
{
    context_.info("新客户端连接");
    std::string head;
    switch (co_await readHead(head)) {
        case HeadRead::Complete:
            break;
        case HeadRead::Failed:
            context_.error("接收客户端请求失败或连接已断开");
            co_return;
        case HeadRead::TimedOut:
            context_.error(kHeadTimedOutLine);
            co_return;
        case HeadRead::TooLarge:
            // Forwarding a cut head would send the upstream a broken request; the client is closed.
            context_.error(requestHeadTooLargeLine(context_.server.limits.maxRequestHead));
            co_return;
        case HeadRead::Socks5:
            co_await serveSocks5(std::move(head));
            co_return;
    }
    co_await processRequest(std::move(head));
}

awaitable<ProxySession::HeadRead> ProxySession::readHead(std::string& head)
{
    // However slowly its bytes come, the head has this long from the accept.
    context_.setDeadline(context_.acceptedAt + context_.server.timeouts.clientReceive);
    const std::size_t maxHead = context_.server.limits.maxRequestHead;
    for (;;) {
        // A terminator may straddle two reads; the bytes searched before need no second look.
        const std::size_t searchFrom = head.size() < 3 ? 0 : head.size() - 3;
        if (co_await context_.receiveSome(context_.client, head, kReceiveSize)) {
            if (head.empty() || context_.terminated())
                co_return HeadRead::Failed;
            // A client that ends its sending after part of a head has said all it will: what came is
            // dispatched as it is. One that is still sending when the time is up is not served at all,
            // or a byte now and then would hold a session for good.
            co_return context_.timedOut() ? HeadRead::TimedOut : HeadRead::Complete;
        }
        // No HTTP method starts with this byte.
        if (static_cast<std::uint8_t>(head.front()) == kSocks5Version)
            co_return HeadRead::Socks5;
        const std::size_t found = headEnd(std::string_view(head).substr(searchFrom));
        const std::size_t end = found == std::string_view::npos ? found : searchFrom + found;
        if (end != std::string::npos)
            co_return end <= maxHead ? HeadRead::Complete : HeadRead::TooLarge;
        // Without its end in this many bytes the head is past the cap, whatever still comes.
        if (head.size() >= maxHead)
            co_return HeadRead::TooLarge;
    }
}

awaitable<void> ProxySession::processRequest(std::string headBuffer)
{
    const RequestLine requestLine = splitRequestLine(headBuffer);
    context_.info("处理 " + requestLine.method + " 请求: " + requestLine.target);
    const bool isConnect = requestLine.method == "CONNECT";
    // A plain request head goes upstream with our credentials: the upstream must read it as we do. A
    // CONNECT's target goes into a request of ours: it must name a host and a port, nothing more.
    if (std::optional<std::string> problem = findHeadProblem(headBuffer)) {
        co_await refuseRequest(*problem);
        co_return;
    }
    std::optional<TunnelStart> tunnel;
    if (co_await connectUpstream(context_)) {
        if (isConnect) {
            const std::size_t bodyStart = headEnd(headBuffer);
            const std::string_view leftover =
                bodyStart == std::string::npos ? std::string_view{} : std::string_view(headBuffer).substr(bodyStart);
            tunnel = co_await handleConnect(context_, requestLine.target, leftover);
        } else {
            tunnel = co_await handleHttp(context_, requestLine, headBuffer);
        }
    }
    context_.info("客户端连接处理完成");
    // The tunnel has what it needs of the head; an idle tunnel should not hold the read buffer for hours.
    std::string().swap(headBuffer);
    co_await relay(std::move(tunnel));
}

awaitable<void> ProxySession::serveSocks5(std::string received)
{
    std::optional<TunnelStart> tunnel = co_await handleSocks5(context_, std::move(received));
    context_.info("客户端连接处理完成");
    co_await relay(std::move(tunnel));
}

awaitable<void> ProxySession::relay(std::optional<TunnelStart> tunnel)
{
    if (!tunnel)
        co_return;
    Tunnel joined(context_, std::move(*tunnel));
    co_await joined.run();
}

awaitable<void> ProxySession::refuseRequest(const std::string& reason)
{
    context_.error(badRequestLine(reason));
    context_.setDeadlineAfter(context_.server.timeouts.upstreamSendReceive);
    std::size_t written = 0;
    co_await context_.writeAll(context_.client, kBadRequestAnswer, written);
    context_.info("客户端连接处理完成");
}

}  // namespace tavonix::proxy
