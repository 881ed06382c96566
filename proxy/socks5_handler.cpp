/*
 * Runs one SOCKS5 client through its handshake and onto the upstream proxy. It reads the greeting
 * and requires the no-authentication method, then reads a request and refuses anything but a
 * well-formed CONNECT. It opens the upstream connection, asks the upstream to CONNECT to the
 * requested host and port, and answers the client with success and the bound address. Every parsed
 * message is erased from the front of `received`, so bytes the client sent early carry over to the
 * next stage and finally to the tunnel.
 */
#include "socks5_handler.h"

#include "connect_handler.h"
#include "session_context.h"
#include "upstream_connector.h"
#include "wire/socks5_request.h"

namespace tavonix::proxy {

namespace {

constexpr std::size_t kReceiveSize = 512;
constexpr std::string_view kNoAcceptableMethod = "\x05\xff";
// The explicit length is needed because the literal holds a NUL byte; without it the view would
// stop at that byte and send one byte only.
constexpr std::string_view kNoAuthenticationChosen{"\x05\x00", 2};

// Reads until `parse` sees a whole message (or can never see one) in `received`.
template <typename Parse>
awaitable<std::invoke_result_t<Parse, std::string_view>> readMessage(SessionContext& context, std::string& received,
                                                                     Parse parse)
{
    // The buffer may already hold a whole message, for example a request sent right behind its
    // greeting, so it is parsed before any read.
    auto message = parse(received);
    while (message.status == ParseStatus::NeedMore) {
        // A failed read or a closed client ends the loop with the last NeedMore result, which the
        // caller treats as failure.
        if (co_await context.receiveSome(context.client, received, kReceiveSize))
            co_return message;
        // Each pass parses the whole accumulated buffer again, not just the newly read bytes.
        message = parse(received);
    }
    co_return message;
}

awaitable<void> reply(SessionContext& context, std::string_view bytes)
{
    std::size_t written = 0;
    co_await context.writeAll(context.client, bytes, written);
}

// Only CONNECT passes, and kSocks5Succeeded here means no refusal.
std::uint8_t commandRefusal(std::uint8_t command)
{
    return command == Socks5Request::kConnect ? kSocks5Succeeded : kSocks5CommandNotSupported;
}

}  // namespace

awaitable<std::optional<TunnelStart>> handleSocks5(SessionContext& context, std::string received)
{
    // The greeting and the request have the time a request head has.
    const Socks5Greeting greeting = co_await readMessage(context, received, parseSocks5Greeting);
    if (greeting.status != ParseStatus::Complete) {
        context.error("SOCKS5握手失败");
        co_return std::nullopt;
    }
    received.erase(0, greeting.consumed);
    if (!greeting.offersNoAuthentication) {
        context.error("SOCKS5客户端未提供无认证方式");
        co_await reply(context, kNoAcceptableMethod);
        co_return std::nullopt;
    }
    co_await reply(context, kNoAuthenticationChosen);

    const Socks5Request request = co_await readMessage(context, received, parseSocks5Request);
    // The client broke off before sending a whole request, so there is no one to answer.
    if (request.status == ParseStatus::NeedMore) {
        context.error("接收客户端请求失败或连接已断开");
        co_return std::nullopt;
    }
    // An invalid request carries the parser's own refusal code. A complete request with any
    // command but CONNECT gets kSocks5CommandNotSupported.
    const std::uint8_t refusal =
        request.status == ParseStatus::Invalid ? request.refusal : commandRefusal(request.command);
    if (refusal != kSocks5Succeeded) {
        context.error("SOCKS5请求被拒绝，应答码: " + std::to_string(refusal));
        co_await reply(context, socks5Reply(refusal));
        co_return std::nullopt;
    }
    // This runs only once the request is accepted: what follows it is the client's first tunnel
    // data.
    received.erase(0, request.consumed);
    // For example, host "example.com" and port 443 give "example.com:443".
    const std::string target = request.host + ":" + std::to_string(request.port);
    context.info("SOCKS5 CONNECT " + target);
    context.setTarget(target);

    if (!co_await connectUpstream(context)) {
        co_await reply(context, socks5Reply(kSocks5GeneralFailure));
        co_return std::nullopt;
    }
    // The upstream is asked to CONNECT to the same host and port; a refusal maps to
    // connection-refused, and any other non-accepted outcome maps to general failure.
    UpstreamConnect upstream = co_await connectThroughUpstream(context, request.host, request.port);
    if (upstream.status != UpstreamConnect::Status::Accepted) {
        const bool refused = upstream.status == UpstreamConnect::Status::Refused;
        co_await reply(context, socks5Reply(refused ? kSocks5ConnectionRefused : kSocks5GeneralFailure));
        co_return std::nullopt;
    }
    asio::error_code error;
    // connectUpstream opened this socket as IPv4, so to_v4 applies to its local address.
    const Tcp::endpoint bound = context.upstream.local_endpoint(error);
    context.setDeadlineAfter(context.server.timeouts.upstreamSendReceive);
    std::size_t written = 0;
    if (co_await context.writeAll(
            context.client, socks5Reply(kSocks5Succeeded, bound.address().to_v4().to_uint(), bound.port()), written))
        co_return std::nullopt;
    context.info("SOCKS5隧道已建立，双向转发线程已启动");
    // The tunnel gets no framer, so its bytes pass through unchanged.
    co_return TunnelStart{context.logPrefix + "tunnel-socks5-" + target, std::move(received),
                          std::move(upstream.pending), nullptr};
}

}  // namespace tavonix::proxy
