#include "connect_handler.h"

#include "http_text.h"
#include "session_context.h"
#include "traffic_totals.h"
#include "tunnel.h"

namespace tavonix::proxy {

namespace {

constexpr std::string_view kConnectionEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr std::size_t kReceiveSize = 8191;
constexpr std::size_t kMaxReplyHead = 16384;

enum class ReplyStatus { Complete, Failed };

// Reads the upstream's reply head into `reply`; logs and fails as the exchange requires.
ReplyStatus readReply(const SessionContext& context, Socket& upstream, std::string& reply)
{
    switch (waitReadable(upstream, static_cast<int>(context.timeouts.upstreamReply.count()), context.stopSignal)) {
    case Readiness::Ready:
        break;
    case Readiness::TimedOut:
        context.error("等待目标代理响应超时");
        return ReplyStatus::Failed;
    case Readiness::Failed:
        context.error("select错误: " + std::to_string(lastSocketError()));
        return ReplyStatus::Failed;
    case Readiness::Woken:
        context.error("接收目标代理响应失败");
        return ReplyStatus::Failed;
    }
    char buffer[kReceiveSize + 1];
    for (;;) {
        const IoResult received = upstream.receive(buffer, kReceiveSize);
        if (received <= 0) {
            context.error("接收目标代理响应失败");
            return ReplyStatus::Failed;
        }
        reply.append(buffer, static_cast<std::size_t>(received));
        if (headEnd(reply) != std::string::npos)
            return ReplyStatus::Complete;
        if (reply.size() > kMaxReplyHead) {
            context.error("响应头过大，可能不完整");
            return ReplyStatus::Complete;
        }
    }
}

}  // namespace

std::string buildConnectRequest(std::string_view host, int port, std::string_view authorizationLine)
{
    const std::string authority = std::string(host) + ":" + std::to_string(port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\n";
    request += "Host: " + authority + "\r\n";
    request += authorizationLine;
    request += "Connection: Keep-Alive\r\n";
    request += "Keep-Alive: timeout=900, max=1000\r\n";
    request += "Proxy-Connection: Keep-Alive\r\n";
    request += "\r\n";
    return request;
}

bool handleConnect(const SessionContext& context, Socket& client, Socket upstream, const std::string& target,
                   std::string_view clientLeftover)
{
    const ConnectTarget parsed = parseConnectTarget(target);
    if (parsed.status == ConnectTarget::Status::Malformed) {
        context.error("无效的CONNECT请求格式");
        return false;
    }
    if (parsed.status == ConnectTarget::Status::BadPort) {
        context.error("CONNECT请求中的端口无效");
        return false;
    }

    const std::string authorization = context.proxyAuthorizationLine();
    const std::string request = buildConnectRequest(parsed.host, parsed.port, authorization);
    if (!authorization.empty())
        context.info("已添加代理认证头 (Basic认证)");
    const IoResult sent = upstream.send(request.data(), request.size());
    if (sent <= 0) {
        context.error("发送CONNECT请求到目标代理失败: 错误码=" + std::to_string(lastSocketError()));
        return false;
    }
    context.server.totals.addSent(sent);

    context.info("等待目标代理的响应...");
    std::string reply;
    if (readReply(context, upstream, reply) == ReplyStatus::Failed)
        return false;
    // Bytes after the reply head already belong to the tunnel; its relay counts them.
    const std::size_t replyHeadSize = std::min(headEnd(reply), reply.size());
    context.server.totals.addReceived(static_cast<std::int64_t>(replyHeadSize));

    if (!isConnectAccepted(reply)) {
        if (isProxyAuthenticationRequired(reply))
            ++context.server.credentialRefusals;
        context.error("目标代理拒绝了CONNECT请求，响应码不是200");
        return false;
    }
    context.info("CONNECT请求成功，隧道已建立");
    const IoResult answered = client.send(kConnectionEstablished.data(), kConnectionEstablished.size());
    context.info("已发送 " + std::to_string(answered) + " 字节的'Connection Established'响应给客户端");

    startTunnel(context.server, std::move(client), std::move(upstream),
                TunnelStart{context.logPrefix + "tunnel-" + target, context.logPrefix, std::string(clientLeftover),
                            reply.substr(replyHeadSize), nullptr});
    context.info("HTTPS隧道已建立，双向转发线程已启动");
    return true;
}

}  // namespace tavonix::proxy
