#include "proxy_session.h"

#include "connect_handler.h"
#include "http_forwarder.h"
#include "http_text.h"
#include "upstream_connector.h"

namespace tavonix::proxy {

namespace {

constexpr std::size_t kReceiveSize = 8191;

}  // namespace

ProxySession::ProxySession(const ServerResources& server, const UpstreamProxyConfig& config,
                           const ProxyTimeouts& timeouts, const ProxyLimits& limits, const WakeSignal* stopSignal,
                           Socket client, int sessionNumber)
    : context_{server, config, timeouts, limits, stopSignal, "[会话-" + std::to_string(sessionNumber) + "] "},
      client_(std::move(client))
{
}

void ProxySession::handleClient()
{
    context_.info("新客户端连接");
    if (!client_.setReceiveTimeout(static_cast<int>(context_.timeouts.clientReceive.count())))
        context_.error("设置接收超时失败: " + std::to_string(lastSocketError()));
    std::string head;
    switch (readHead(head)) {
    case HeadRead::Complete:
        break;
    case HeadRead::Failed:
        context_.error("接收客户端请求失败或连接已断开");
        return;
    case HeadRead::TooLarge:
        // Forwarding a cut head would send the upstream a broken request; the client is closed.
        context_.error(requestHeadTooLargeLine(context_.limits.maxRequestHead));
        return;
    }
    processRequest(head);
    // A request that did not become a tunnel leaves the client socket here, closed on return.
    context_.info("客户端连接处理完成");
}

ProxySession::HeadRead ProxySession::readHead(std::string& head)
{
    char buffer[kReceiveSize + 1];
    for (;;) {
        // Waits with the stop signal as well, so stopping the proxy does not wait for idle clients.
        const Readiness readiness = waitReadable(client_, static_cast<int>(context_.timeouts.clientReceive.count()), context_.stopSignal);
        if (readiness == Readiness::Woken)
            return HeadRead::Failed;
        const IoResult received = readiness == Readiness::Ready ? client_.receive(buffer, kReceiveSize) : -1;
        if (received <= 0)
            return head.empty() ? HeadRead::Failed : HeadRead::Complete;
        head.append(buffer, static_cast<std::size_t>(received));
        const std::size_t end = headEnd(head);
        if (end != std::string::npos)
            return end <= context_.limits.maxRequestHead ? HeadRead::Complete : HeadRead::TooLarge;
        // Without its end in this many bytes the head is past the cap, whatever still comes.
        if (head.size() >= context_.limits.maxRequestHead)
            return HeadRead::TooLarge;
    }
}

bool ProxySession::processRequest(const std::string& headBuffer)
{
    const RequestLine requestLine = splitRequestLine(headBuffer);
    context_.info("处理 " + requestLine.method + " 请求: " + requestLine.target);
    Socket upstream = connectUpstream(context_);
    if (!upstream.valid())
        return false;
    if (requestLine.method == "CONNECT") {
        const std::size_t bodyStart = headEnd(headBuffer);
        const std::string_view leftover =
            bodyStart == std::string::npos ? std::string_view{} : std::string_view(headBuffer).substr(bodyStart);
        return handleConnect(context_, client_, std::move(upstream), requestLine.target, leftover);
    }
    return handleHttp(context_, client_, std::move(upstream), requestLine, headBuffer);
}

}  // namespace tavonix::proxy
