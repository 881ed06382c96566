#include "tunnel.h"

#include "kernel_pipe.h"
#include "kernel_pipe_pool.h"
#include "proxy_limits.h"
#include "relay_buffer.h"
#include "session_context.h"
#include "socket_platform.h"
#include "wire/request_head_check.h"

namespace tavonix::proxy {

namespace {

constexpr std::int64_t kLargeTransferBytes = 1024 * 1024;
constexpr std::size_t kKeptFramingCapacity = 4096;
// Client bytes rewritten at a time. Rewriting adds at most a few hundred bytes to a head of at least
// about 20, so what one connection holds for the upstream stays within some 64 KiB.
constexpr std::size_t kRewriteStep = 8192;

}  // namespace

Tunnel::Tunnel(SessionContext& context, TunnelStart start)
    : context_(context),
      baseId_(std::move(start.baseId)), toUpstream_{context.client, context.upstream, true,
                                                    std::move(start.clientPending), std::move(start.requestFramer)},
      toClient_{context.upstream, context.client, false, std::move(start.upstreamPending), nullptr}
{}

awaitable<void> Tunnel::run()
{
    openRelay(toUpstream_);
    openRelay(toClient_);
    if (toUpstream_.requestFramer && toUpstream_.requestFramer->followsRequests())
        noteActivity();
    else
        leaveFraming();
    co_await relayBothWays();
}

awaitable<void> Tunnel::relayBothWays()
{
    // The answers' direction runs as a coroutine of its own on the session's loop, this one relays the
    // requests and then waits for it. Asio's `&&` would do the same with about two kilobytes more per
    // tunnel, and idle tunnels come in thousands.
    asio::steady_timer towardsClientEnded(context_.client.get_executor(), Clock::time_point::max());
    bool towardsClientRunning = true;
    std::exception_ptr towardsClientFailure;
    asio::co_spawn(towardsClientEnded.get_executor(), pump(toClient_), [&](std::exception_ptr failure) {
        towardsClientFailure = failure;
        towardsClientRunning = false;
        towardsClientEnded.cancel();
    });
    std::exception_ptr failure;
    try {
        co_await pump(toUpstream_);
    } catch (...) {
        failure = std::current_exception();
        endBoth();  // the other direction refers to this frame: it must end before the frame goes
    }
    while (towardsClientRunning)
        co_await towardsClientEnded.async_wait(asTuple);
    if (!failure)
        failure = towardsClientFailure;
    if (failure)
        std::rethrow_exception(failure);
}

awaitable<void> Tunnel::pump(Direction& direction)
{
    bool open = co_await deliverPending(direction);
    while (open) {
        // Bytes may be there already (they often come right behind the request): a read that finds none
        // costs less than a wait that was not needed. Once a read has found the socket empty, wait, here
        // and not in a coroutine of its own: a quiet tunnel spends its life in this wait, and each frame
        // below this one would be held by every one of thousands of idle tunnels.
        asio::error_code error = context_.unlessStopped({});
        if (!error && !direction.mayHaveBytes) {
            std::tie(error) = co_await direction.source.async_wait(Tcp::socket::wait_read, asTuple);
            error = context_.unlessStopped(error);
        }
        if (error) {
            endAfterFailure(readFailureLine(direction, error));
            break;
        }
        open = co_await relayWhatIsReady(direction);
    }
    finish(direction);
}

awaitable<bool> Tunnel::deliverPending(Direction& direction)
{
    // Held only while it is delivered: the pump's own frame lives as long as the tunnel.
    const std::string pending = std::exchange(direction.pending, {});
    if (pending.empty())
        co_return true;
    co_return co_await deliver(direction, pending);
}

awaitable<bool> Tunnel::relayWhatIsReady(Direction& direction)
{
    // A plain relay: the bytes need not enter the process. The pipe is lent only for this turn, so an
    // idle tunnel holds none.
    if (!direction.requestFramer && KernelPipe::supported()) {
        KernelPipePool& pool = context_.server.pipes;
        if (std::unique_ptr<KernelPipe> pipe = pool.take()) {
            const bool open = co_await spliceWhatIsReady(direction, *pipe);
            pool.give(std::move(pipe));
            co_return open;
        }
    }
    co_return co_await copyWhatIsReady(direction);
}

awaitable<bool> Tunnel::spliceWhatIsReady(Direction& direction, KernelPipe& pipe)
{
    for (;;) {
        asio::error_code error;
        const std::size_t filled = pipe.fillFrom(direction.source, error);
        direction.mayHaveBytes = false;
        if (error == asio::error::would_block)
            co_return true;
        if (!error && filled == 0) {
            co_await passOnEnd(direction);
            co_return false;
        }
        if (error) {
            endAfterFailure(readFailureLine(direction, error));
            co_return false;
        }
        if (!co_await drainPipe(direction, pipe))
            co_return false;
        noteActivity();
        if (filled < KernelPipe::kCapacity)
            co_return true;
    }
}

awaitable<bool> Tunnel::drainPipe(Direction& direction, KernelPipe& pipe)
{
    while (pipe.held() > 0) {
        asio::error_code error;
        count(direction, pipe.drainInto(direction.destination, error));
        if (error == asio::error::would_block)
            error = co_await context_.waitFor(direction.destination, Tcp::socket::wait_write);
        if (error) {
            endAfterFailure(writeFailureLine(direction, error));
            co_return false;
        }
    }
    co_return true;
}

awaitable<bool> Tunnel::copyWhatIsReady(Direction& direction)
{
    RelayBuffer buffer(context_.server.buffers);
    for (;;) {
        asio::error_code error;
        const std::size_t received = direction.source.read_some(asio::buffer(buffer.data(), buffer.size()), error);
        direction.mayHaveBytes = false;
        if (error == asio::error::would_block)
            co_return true;
        if (error == asio::error::eof) {
            co_await passOnEnd(direction);
            co_return false;
        }
        if (error) {
            endAfterFailure(readFailureLine(direction, error));
            co_return false;
        }
        if (!co_await deliver(direction, std::string_view(buffer.data(), received)))
            co_return false;
        noteActivity();
        // A short read has most likely emptied the socket: wait rather than spend a read on learning that.
        if (received < buffer.size())
            co_return true;
    }
}

awaitable<bool> Tunnel::deliver(Direction& direction, std::string_view bytes)
{
    if (!direction.requestFramer)
        co_return co_await send(direction, bytes);
    // Step by step, each sent before the next is rewritten: a tiny head grows several times over when
    // rewritten, and a read's worth of them must not pile up while the upstream is slow to take them.
    // The framer's outcome does not depend on how its input is split.
    while (!bytes.empty()) {
        const std::string_view step = bytes.substr(0, kRewriteStep);
        bytes.remove_prefix(step.size());
        if (!co_await deliverRewritten(direction, step))
            co_return false;
        if (!direction.requestFramer)
            co_return co_await send(direction, bytes);
    }
    // A relay's worth of bytes is not kept for a connection that may now idle for minutes.
    if (framed_.capacity() > kKeptFramingCapacity)
        std::string().swap(framed_);
    co_return true;
}

awaitable<bool> Tunnel::deliverRewritten(Direction& direction, std::string_view bytes)
{
    HttpRequestFramer& framer = *direction.requestFramer;
    framed_.clear();
    const HttpRequestFramer::Result result = framer.transform(bytes, framed_);
    switch (result) {
        case HttpRequestFramer::Result::Ok: {
            const bool sent = co_await send(direction, framed_);
            if (!framer.followsRequests())
                leaveFraming();
            co_return sent;
        }
        case HttpRequestFramer::Result::Malformed:
        case HttpRequestFramer::Result::HeadTooLarge: {
            const bool malformed = result == HttpRequestFramer::Result::Malformed;
            if (!malformed)
                context_.error(requestHeadTooLargeLine(framer.maxHeadSize()));
            // The requests before the refused one still go out; their answers still come back first.
            if (co_await send(direction, framed_)) {
                if (malformed)
                    context_.error(badRequestLine(framer.problem()));
                refuseLaterRequest(direction, malformed ? kBadRequestAnswer : kHeadTooLargeAnswer);
            }
            co_return false;
        }
        case HttpRequestFramer::Result::Failed:
            break;  // the rewriter has said why
    }
    endBoth();
    co_return false;
}

awaitable<bool> Tunnel::send(Direction& direction, std::string_view bytes)
{
    std::size_t written = 0;
    const asio::error_code error = co_await context_.writeAll(direction.destination, bytes, written);
    count(direction, written);
    if (error) {
        endAfterFailure(writeFailureLine(direction, error));
        co_return false;
    }
    co_return true;
}

void Tunnel::count(Direction& direction, std::size_t delivered)
{
    if (delivered == 0)
        return;
    direction.forwarded += static_cast<std::int64_t>(delivered);
    // Counted as it flows, so the once-a-second totals show live rates also for long downloads.
    if (direction.towardsUpstream)
        context_.countSent(static_cast<std::int64_t>(delivered));
    else
        context_.countReceived(static_cast<std::int64_t>(delivered));
}

awaitable<void> Tunnel::passOnEnd(Direction& direction)
{
    if (ending_)
        co_return;
    context_.writeInfo(label(direction) + ": 连接关闭");
    if (!direction.towardsUpstream && !clientAnswer_.empty()) {
        const std::string answer = std::move(clientAnswer_);
        std::size_t written = 0;
        co_await context_.writeAll(direction.destination, answer, written);
        endBoth();
        co_return;
    }
    asio::error_code ignored;
    direction.destination.shutdown(Tcp::socket::shutdown_send, ignored);
}

void Tunnel::refuseLaterRequest(Direction& direction, std::string_view answer)
{
    // Nothing more goes upstream; once it has finished answering the requests before, the client gets
    // the refusal and the connection ends.
    clientAnswer_ = answer;
    asio::error_code ignored;
    direction.destination.shutdown(Tcp::socket::shutdown_send, ignored);
}

void Tunnel::endAfterFailure(const std::string& failureLine)
{
    // Once one direction has failed, or the tunnel was ended on purpose, what the other one meets
    // is the consequence, not news.
    if (!ending_) {
        if (context_.timedOut())
            context_.error(headDeadlineArmed_ ? kHeadTimedOutLine : idleTimeoutLine());
        else if (!context_.terminated())
            context_.writeError(failureLine);  // the direction's label carries the session's prefix
    }
    endBoth();
}

std::string Tunnel::label(const Direction& direction) const
{
    // Made when a line is written: a label held per direction would cost every idle tunnel.
    return context_.logPrefix + (direction.towardsUpstream ? "客户端->代理" : "代理->客户端");
}

std::string Tunnel::writeFailureLine(const Direction& direction, const asio::error_code& error) const
{
    return "转发" + label(direction) + "数据失败: " + std::to_string(error.value());
}

std::string Tunnel::readFailureLine(const Direction& direction, const asio::error_code& error) const
{
    return label(direction) + ": 读取错误: " + std::to_string(error.value());
}

std::string Tunnel::idleTimeoutLine() const
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(context_.server.timeouts.clientIdle);
    return "客户端连接空闲超过" + std::to_string(seconds.count()) + "秒，已关闭连接";
}

void Tunnel::endBoth()
{
    ending_ = true;
    asio::error_code ignored;
    context_.client.close(ignored);
    context_.upstream.close(ignored);
}

void Tunnel::leaveFraming()
{
    // From here on the bytes pass as they are, with no copy through the framer; and between requests is
    // a state only where requests are followed: a CONNECT tunnel or an upgraded connection has no idle
    // limit.
    toUpstream_.requestFramer.reset();
    context_.clearDeadline();
    // Such a tunnel may stay quiet for hours (a chat, a push channel): the keep-alive probes find an
    // upstream that has gone. (A client has the timing from the start.) Where requests are followed, the
    // idle limit ends a connection whose peer has gone, and the upstream needs no probes.
    applyKeepAliveTiming(context_.upstream);
}

void Tunnel::noteActivity()
{
    const HttpRequestFramer* framer = toUpstream_.requestFramer.get();
    if (!framer)
        return;
    if (framer->headStarted()) {
        // A later request head has as long as the first one had, however slowly its bytes come.
        if (!headDeadlineArmed_) {
            headDeadlineArmed_ = true;
            context_.setDeadlineAfter(context_.server.timeouts.clientReceive);
        }
        return;
    }
    headDeadlineArmed_ = false;
    context_.setDeadlineAfter(context_.server.timeouts.clientIdle);
}

void Tunnel::finish(Direction& direction)
{
    if (direction.forwarded > kLargeTransferBytes) {
        context_.writeInfo(label(direction) + ": 转发线程结束，总共转发 " + std::to_string(direction.forwarded / 1024)
                           + " KB");
    }
    if (const std::optional<std::int32_t> count = context_.server.sessions.relayClosed())
        context_.writeInfo("数据隧道已关闭: " + relayId(direction) + ", 当前活跃隧道数: " + std::to_string(*count));
}

void Tunnel::openRelay(const Direction& direction)
{
    if (const std::optional<std::int32_t> count = context_.server.sessions.relayOpened())
        context_.writeInfo("新的数据隧道注册: " + relayId(direction) + ", 当前活跃隧道数: " + std::to_string(*count));
}

std::string Tunnel::relayId(const Direction& direction) const
{
    return baseId_ + (direction.towardsUpstream ? "-c2p" : "-p2c");
}

}  // namespace tavonix::proxy
