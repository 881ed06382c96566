#include "http_forwarder.h"

#include "http_request_framer.h"
#include "session_context.h"

#include <memory>

namespace tavonix::proxy {

namespace {

constexpr std::size_t kBodyChunkSize = 8192;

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
    // The framer lives in the session's tunnel, so the session outlives it.
    return [&context,
            authorization = context.proxyAuthorizationLine()](std::string_view head) -> std::optional<std::string> {
        const RequestLine requestLine = splitRequestLine(head);
        const std::vector<std::string_view> headers = headerLines(head);
        const std::optional<ForwardTarget> target = locateTarget(requestLine.target, headers);
        if (!target) {
            context.error("HTTP请求中未找到Host头");
            return std::nullopt;
        }
        return buildForwardedHead(requestLine, *target, headers, authorization);
    };
}

}  // namespace

awaitable<std::optional<TunnelStart>> handleHttp(SessionContext& context, const RequestLine& requestLine,
                                                 const std::string& headBuffer)
{
    const std::vector<std::string_view> headers = headerLines(headBuffer);
    const std::optional<ForwardTarget> target = locateTarget(requestLine.target, headers);
    if (!target) {
        context.error("HTTP请求中未找到Host头");
        co_return std::nullopt;
    }
    context.setTarget(target->host + ":" + std::to_string(target->port));
    const std::string authorization = context.proxyAuthorizationLine();
    const std::string head = buildForwardedHead(requestLine, *target, headers, authorization);
    if (!authorization.empty())
        context.info("已添加代理认证头 (Basic认证)");
    context.setDeadlineAfter(context.server.timeouts.upstreamSendReceive);
    std::size_t sent = 0;
    const asio::error_code error = co_await context.writeAll(context.upstream, head, sent);
    context.countSent(static_cast<std::int64_t>(sent));
    if (error) {
        context.error("发送HTTP请求头到目标代理失败: 错误码=" + std::to_string(error.value()));
        co_return std::nullopt;
    }

    auto framer = std::make_unique<HttpRequestFramer>(followUpRewriter(context), context.server.limits.maxRequestHead);
    const std::size_t bodyStart = headEnd(headBuffer);
    std::string_view rest;
    if (bodyStart == std::string::npos)
        framer->passRestUnchanged();  // an incomplete head: its remainder cannot be framed
    else {
        framer->expectBodyOf(std::string_view(headBuffer).substr(0, bodyStart));
        rest = std::string_view(headBuffer).substr(bodyStart);
    }
    const std::size_t bodySize = framer->takeBody(rest);
    if (!co_await sendBody(context, rest.substr(0, bodySize)))
        co_return std::nullopt;

    context.info("HTTP请求已处理，双向转发线程已启动");
    co_return TunnelStart{context.logPrefix + "tunnel-" + requestLine.method + "-" + requestLine.target,
                          std::string(rest.substr(bodySize)),
                          {},
                          std::move(framer)};
}

}  // namespace tavonix::proxy
