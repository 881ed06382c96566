/*
 * Connects a session to the configured upstream proxy over IPv4. It opens the socket, applies the
 * socket options and non-blocking mode, and arms the upstream deadline. It then finds the
 * endpoint: a literal address directly, otherwise the cached address or one IPv4 lookup whose
 * first result is cached. A failed connect is logged with its code and is reported to the server
 * unless the session was terminated.
 */
#include "upstream_connector.h"

#include "session_context.h"
#include "socket_option.h"
#include "socket_platform.h"

namespace tavonix::proxy {

namespace {

std::string code(const asio::error_code& error) { return std::to_string(error.value()); }

// A dotted address needs no resolver (nor its thread); a name is resolved for IPv4 only, once for the
// run (again after a failure), and its first address is the one tried.
awaitable<std::optional<Tcp::endpoint>> resolveUpstream(SessionContext& context)
{
    const UpstreamProxyConfig& config = context.server.config;
    asio::error_code error;
    // A host name fails this parse and goes on to the cache or the resolver.
    const asio::ip::address_v4 address = asio::ip::make_address_v4(config.upstreamHost, error);
    if (!error)
        co_return Tcp::endpoint(address, config.upstreamPort);
    if (std::optional<std::uint32_t> known = context.server.upstreamAddress.known())
        co_return Tcp::endpoint(asio::ip::address_v4(*known), config.upstreamPort);
    auto [resolveError, results] =
        co_await context.resolver().async_resolve(Tcp::v4(), config.upstreamHost, std::to_string(config.upstreamPort),
                                                  asio::ip::resolver_base::numeric_service, asTuple);
    // An empty result gets its own error code, so results.begin() is never dereferenced on an
    // empty list.
    if (!resolveError && results.empty())
        resolveError = asio::error::host_not_found;
    if (resolveError) {
        // After the deadline has passed, the log shows timed_out instead of the resolver's own
        // code.
        context.error("解析目标代理地址失败: " + code(context.timedOut() ? asio::error::timed_out : resolveError));
        co_return std::nullopt;
    }
    context.server.upstreamAddress.remember(results.begin()->endpoint().address().to_v4().to_uint());
    co_return results.begin()->endpoint();
}

}  // namespace

awaitable<bool> connectUpstream(SessionContext& context)
{
    const UpstreamProxyConfig& config = context.server.config;
    context.info("正在连接到目标代理: " + config.upstreamHost + ":" + std::to_string(config.upstreamPort));
    asio::error_code error;
    if (context.upstream.open(Tcp::v4(), error); error) {
        context.error("创建目标代理socket失败: " + code(error));
        co_return false;
    }
    applySocketOptions(context.upstream, context.log);
    // Before the connect, which then finds the socket as it needs it and asks the system no more.
    context.upstream.non_blocking(true, error);

    // The deadline is armed before the lookup, so resolution and the connect share the one
    // upstream time-out.
    context.setDeadlineAfter(context.server.timeouts.upstreamSendReceive);
    const std::optional<Tcp::endpoint> endpoint = co_await resolveUpstream(context);
    if (!endpoint)
        co_return false;
    auto [connectError] = co_await context.upstream.async_connect(*endpoint, asTuple);
    // A connect that completes after the session was stopped is treated as aborted.
    if (!connectError && context.stopped())
        connectError = asio::error::operation_aborted;
    if (connectError) {
        if (context.timedOut())
            connectError = asio::error::timed_out;
        // A session ended on purpose does not count as an upstream failure.
        if (!context.terminated())
            context.server.upstreamFailed(context.log);
        context.error("连接到目标代理失败: 错误码=" + code(connectError) + connectErrorSuffix(connectError));
        co_return false;
    }
    context.info("成功连接到目标代理服务器");
    co_return true;
}

// isAddressNotAvailable is asked first; an error not matched here gets an empty suffix.
std::string connectErrorSuffix(const asio::error_code& error)
{
    if (isAddressNotAvailable(error))
        return " (地址不可用)";
    if (error == asio::error::network_unreachable)
        return " (网络不可达)";
    if (error == asio::error::timed_out)
        return " (连接超时)";
    if (error == asio::error::connection_refused)
        return " (连接被拒绝)";
    if (error == asio::error::host_unreachable)
        return " (无法到达主机)";
    return {};
}

}  // namespace tavonix::proxy
