/*
 * Forwards a plain HTTP request upstream: first the rewritten head with the proxy authorization,
 * then the body bytes that arrived with it. A framer, told to expect this request's body, goes to
 * the tunnel with the bytes after that body, and rewrites every later request on the connection.
 */
#include "http_forwarder.h"

#include "session_context.h"
#include "wire/forwarded_request.h"
#include "wire/http_request_framer.h"
#include "wire/request_head.h"

#include <memory>

namespace tavonix::proxy {

namespace {

constexpr std::size_t kBodyChunkSize = 8192;

// Writes the body in chunks of at most 8192 bytes, counting and logging each one: a 20000-byte
// body goes out as 8192, 8192, 3616. Bytes that a failing write did send are still counted before
// it returns false.
awaitable<bool> sendBody(SessionContext& context, std::string_view body)
{
    std::size_t total = 0;
    while (total < body.size()) {
        const std::size_t chunk = std::min(kBodyChunkSize, body.size() - total);
        std::size_t sent = 0;
        const asio::error_code error = co_await context.writeAll(context.upstream, body.substr(total, chunk), sent);
        total += sent;
        context.countSent(static_cast<std::int64_t>(sent));
        if (error) {
            context.error("发送请求体到目标代理失败: 错误码=" + std::to_string(error.value()));
            co_return false;
        }
        context.info("已发送 " + std::to_string(sent) + " 字节的请求体数据 (总计 " + std::to_string(total) + "/"
                     + std::to_string(body.size()) + ")");
    }
    co_return true;
}

// Every further request on the connection gets the same rewriting as the first.
HttpRequestFramer::HeadRewriter followUpRewriter(const SessionContext& context)
{
    // The authorization line is captured by value, so the rewriter keeps its own copy for as long
    // as the tunnel holds the framer.
    return [authorization = context.proxyAuthorizationLine()](const RequestHead& head) -> std::optional<std::string> {
        return buildForwardedHead(head, authorization);
    };
}

}  // namespace

awaitable<std::optional<TunnelStart>> handleHttp(SessionContext& context, const RequestHead& head,
                                                 std::string_view received)
{
    context.setTarget(std::string(head.host()) + ":" + std::to_string(head.port()));
    const std::string authorization = context.proxyAuthorizationLine();
    const std::string forwarded = buildForwardedHead(head, authorization);
    if (!authorization.empty())
        context.info("已添加代理认证头 (Basic认证)");
    context.setDeadlineAfter(context.server.timeouts.upstreamSendReceive);
    std::size_t sent = 0;
    const asio::error_code error = co_await context.writeAll(context.upstream, forwarded, sent);
    context.countSent(static_cast<std::int64_t>(sent));
    if (error) {
        context.error("发送HTTP请求头到目标代理失败: 错误码=" + std::to_string(error.value()));
        co_return std::nullopt;
    }

    // The framer learns the first request's body length before it takes any bytes, so takeBody
    // counts what follows the head as that body rather than as a new head.
    auto framer = std::make_unique<HttpRequestFramer>(followUpRewriter(context), context.server.limits.maxRequestHead);
    framer->expectBodyOf(head);
    // `received` starts with the head. The rest is split into the body bytes sent now and the
    // leftover handed to the tunnel.
    const std::string_view rest = received.substr(head.size());
    const std::size_t bodySize = framer->takeBody(rest);
    if (!co_await sendBody(context, rest.substr(0, bodySize)))
        co_return std::nullopt;

    context.info("HTTP请求已处理，双向转发线程已启动");
    co_return TunnelStart{context.logPrefix + "tunnel-" + std::string(head.method()) + "-" + std::string(head.target()),
                          std::string(rest.substr(bodySize)),
                          {},
                          std::move(framer)};
}

}  // namespace tavonix::proxy
