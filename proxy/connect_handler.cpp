#include "connect_handler.h"

#include "session_context.h"
#include "wire/http_text.h"
#include "wire/request_head.h"

namespace tavonix::proxy {

namespace {

constexpr std::string_view kConnectionEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr std::size_t kReceiveSize = 8191;
constexpr std::size_t kMaxReplyHead = 16384;

// Reads the upstream's reply head into `reply`: the first byte within the reply time-out, each
// further read within the send/receive time-out. False when it failed, with the cause logged.
awaitable<bool> readReply(SessionContext& context, std::string& reply)
{
    const ProxyTimeouts& timeouts = context.server.timeouts;
    context.setDeadlineAfter(timeouts.upstreamReply);
    for (;;) {
        // The answer takes a round trip to the target: waiting first spares a read that would find nothing.
        if (co_await context.waitFor(context.upstream, Tcp::socket::wait_read)
            || co_await context.receiveSome(context.upstream, reply, kReceiveSize)) {
            context.error(reply.empty() && context.timedOut() ? "等待目标代理响应超时" : "接收目标代理响应失败");
            co_return false;
        }
        if (headEnd(reply) != std::string::npos)
            co_return true;
        if (reply.size() > kMaxReplyHead) {
            context.error("响应头过大，可能不完整");
            co_return true;
        }
        context.setDeadlineAfter(timeouts.upstreamSendReceive);
    }
}

}  // namespace

awaitable<UpstreamConnect> connectThroughUpstream(SessionContext& context, std::string_view host, int port)
{
    const std::string authorization = context.proxyAuthorizationLine();
    const std::string request = buildConnectRequest(host, port, authorization);
    if (!authorization.empty())
        context.info("已添加代理认证头 (Basic认证)");
    context.setDeadlineAfter(context.server.timeouts.upstreamSendReceive);
    std::size_t sent = 0;
    if (asio::error_code error = co_await context.writeAll(context.upstream, request, sent)) {
        context.error("发送CONNECT请求到目标代理失败: 错误码=" + std::to_string(error.value()));
        co_return UpstreamConnect{};
    }
    context.countSent(static_cast<std::int64_t>(sent));

    context.info("等待目标代理的响应...");
    std::string reply;
    if (!co_await readReply(context, reply)) {
        // Closed before a single byte: the upstream itself is in trouble. A slow answer is not counted, as
        // the upstream may still be waiting for the target.
        if (reply.empty() && !context.stopped())
            context.server.upstreamFailed(context.log);
        co_return UpstreamConnect{};
    }
    context.server.upstreamAnswered();
    // Bytes after the reply head already belong to the tunnel; its relay counts them.
    const std::size_t replyHeadSize = std::min(headEnd(reply), reply.size());
    context.countReceived(static_cast<std::int64_t>(replyHeadSize));

    if (!isConnectAccepted(reply)) {
        if (isProxyAuthenticationRequired(reply))
            ++context.server.credentialRefusals;
        context.error("目标代理拒绝了CONNECT请求，响应码不是200");
        co_return UpstreamConnect{UpstreamConnect::Status::Refused, {}};
    }
    context.info("CONNECT请求成功，隧道已建立");
    co_return UpstreamConnect{UpstreamConnect::Status::Accepted, reply.substr(replyHeadSize)};
}

awaitable<std::optional<TunnelStart>> handleConnect(SessionContext& context, const RequestHead& head,
                                                    std::string_view clientLeftover)
{
    context.setTarget(std::string(head.host()) + ":" + std::to_string(head.port()));
    UpstreamConnect upstream = co_await connectThroughUpstream(context, head.host(), head.port());
    if (upstream.status != UpstreamConnect::Status::Accepted)
        co_return std::nullopt;
    context.setDeadlineAfter(context.server.timeouts.upstreamSendReceive);
    std::size_t answered = 0;
    const asio::error_code answerError = co_await context.writeAll(context.client, kConnectionEstablished, answered);
    context.info("已发送 " + std::to_string(answerError ? -1 : static_cast<long>(answered))
                 + " 字节的'Connection Established'响应给客户端");
    if (answerError)
        co_return std::nullopt;

    context.info("HTTPS隧道已建立，双向转发线程已启动");
    co_return TunnelStart{context.logPrefix + "tunnel-" + std::string(head.target()), std::string(clientLeftover),
                          std::move(upstream.pending), nullptr};
}

}  // namespace tavonix::proxy
