#include "upstream_connector.h"

#include "session_context.h"

namespace tavonix::proxy {

namespace {

constexpr int kSocketBufferSize = 65536;

}  // namespace

bool applySocketOptions(Socket& socket, const ServerResources& server)
{
    auto fail = [&](const char* what) { server.error(std::string(what) + std::to_string(lastSocketError())); };
    if (!socket.setNoDelay()) {
        fail("设置TCP_NODELAY选项失败: ");
        return false;
    }
    if (!socket.setKeepAlive()) {
        fail("设置SO_KEEPALIVE选项失败: ");
        return false;
    }
    if (!socket.setReceiveBufferSize(kSocketBufferSize))
        fail("设置SO_RCVBUF选项失败: ");
    if (!socket.setSendBufferSize(kSocketBufferSize))
        fail("设置SO_SNDBUF选项失败: ");
    return true;
}

Socket connectUpstream(const SessionContext& context)
{
    const UpstreamProxyConfig& config = context.config;
    context.info("正在连接到目标代理: " + config.upstreamHost + ":" + std::to_string(config.upstreamPort));
    Socket upstream = Socket::createTcp();
    if (!upstream.valid()) {
        context.error("创建目标代理socket失败: " + std::to_string(lastSocketError()));
        return {};
    }
    applySocketOptions(upstream, context.server);
    const int ioTimeoutMs = static_cast<int>(context.timeouts.upstreamSendReceive.count());
    if (!upstream.setSendTimeout(ioTimeoutMs))
        context.error("设置发送超时失败: " + std::to_string(lastSocketError()));
    if (!upstream.setReceiveTimeout(ioTimeoutMs))
        context.error("设置接收超时失败: " + std::to_string(lastSocketError()));

    std::uint32_t address = 0;
    int resolveError = 0;
    if (!resolveIPv4(config.upstreamHost, config.upstreamPort, address, resolveError)) {
        context.error("解析目标代理地址失败: " + std::to_string(resolveError));
        return {};
    }
    bool stopped = false;
    if (!upstream.connectIPv4(address, config.upstreamPort, context.stopSignal, stopped)) {
        const int error = lastSocketError();
        context.error("连接到目标代理失败: 错误码=" + std::to_string(error) + connectErrorSuffix(error));
        return {};
    }
    context.info("成功连接到目标代理服务器");
    return upstream;
}

}  // namespace tavonix::proxy
