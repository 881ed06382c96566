/*
 * Holds one session's shared state. A single deadline is enforced by a watchdog timer whose
 * handler re-arms itself, and a timeout or terminate cancels every pending wait. The socket
 * helpers try the non-blocking call first and await readiness only when needed. Each wait checks
 * stopped() before and after, so after a stop every later wait returns operation_aborted. finish()
 * ends the watchdog loop and closes both sockets. The traffic counters feed both the session and
 * the server totals.
 */
#include "session_context.h"

#include "traffic_totals.h"
#include "wire/base64.h"

namespace tavonix::proxy {

SessionContext::SessionContext(ServerResources& resources, const LogSink& loopLog, Tcp::socket clientSocket,
                               std::int32_t sessionNumber)
    : server(resources), log(loopLog), number(sessionNumber),
      logPrefix("[会话-" + std::to_string(sessionNumber) + "] "), acceptedAt(Clock::now()),
      client(std::move(clientSocket)), upstream(client.get_executor()), watchdog_(client.get_executor())
{}

Tcp::resolver& SessionContext::resolver()
{
    // Made on first use, on the client's executor like the sockets.
    if (!resolver_)
        resolver_ = std::make_unique<Tcp::resolver>(client.get_executor());
    return *resolver_;
}

std::string SessionContext::proxyAuthorizationLine() const
{
    if (!server.config.hasCredentials())
        return {};
    return "Proxy-Authorization: Basic " + base64Encode(server.config.username + ":" + server.config.password) + "\r\n";
}

void SessionContext::setDeadline(Clock::time_point deadline)
{
    // Compared before the overwrite: deadline_ starts at max(), so the first real deadline always
    // counts as sooner and wakes the watchdog.
    const bool sooner = deadline < deadline_;
    deadline_ = deadline;
    // A later deadline waits for the watchdog's next look; a sooner one needs it now.
    if (sooner)
        watchdog_.cancel();
}

void SessionContext::watch(std::shared_ptr<void> owner)
{
    // After finish() the handler stops re-arming and its copy of owner is dropped, so the session
    // can then be destroyed.
    if (finished_)
        return;
    // A passed deadline fires once: deadline_ goes back to max() so the timer sleeps until moved,
    // and timedOut_ stays set for good.
    if (deadline_ <= Clock::now()) {
        deadline_ = Clock::time_point::max();
        timedOut_ = true;
        cancelWaits();
    }
    // Each wakeup, whether the timer expired or setDeadline or finish cancelled it, re-enters
    // watch with the same owner and rechecks.
    watchdog_.expires_at(deadline_);
    watchdog_.async_wait(
        [this, owner = std::move(owner)](const asio::error_code&) mutable { watch(std::move(owner)); });
}

void SessionContext::cancelWaits()
{
    asio::error_code ignored;
    client.cancel(ignored);
    upstream.cancel(ignored);
    // Only cancelled if resolver() ever made it.
    if (resolver_)
        resolver_->cancel();
}

void SessionContext::terminate()
{
    // Repeated or late calls do nothing; a posted terminate can land after finish().
    if (terminated_ || finished_)
        return;
    terminated_ = true;
    cancelWaits();
}

void SessionContext::finish()
{
    // Set before the cancel, so the watchdog's aborted handler sees it and does not re-arm.
    finished_ = true;
    watchdog_.cancel();
    asio::error_code ignored;
    client.close(ignored);
    upstream.close(ignored);
}

awaitable<asio::error_code> SessionContext::waitFor(Tcp::socket& socket, Tcp::socket::wait_type wait)
{
    // Checked before waiting: cancelWaits aborts only waits already pending, so a wait begun after
    // a stop must refuse itself.
    if (stopped())
        co_return asio::error::operation_aborted;
    const auto [error] = co_await socket.async_wait(wait, asTuple);
    co_return unlessStopped(error);
}

awaitable<asio::error_code> SessionContext::receiveSome(Tcp::socket& socket, std::string& into, std::size_t limit)
{
    // Read first: what is asked for has often arrived already (a request right after the connect), and
    // a read that finds nothing costs less than a wait that was not needed.
    for (;;) {
        if (stopped())
            co_return asio::error::operation_aborted;
        // Grows by limit, reads into the new space, then shrinks to what came; e.g. had 100, limit
        // 8191, received 300 leaves 400.
        const std::size_t had = into.size();
        into.resize(had + limit);
        asio::error_code error;
        const std::size_t received = socket.read_some(asio::buffer(into.data() + had, limit), error);
        into.resize(had + received);
        // Data, end of stream and real errors all return; only would_block goes on to wait and
        // read again.
        if (error != asio::error::would_block)
            co_return error;
        if (asio::error_code waitError = co_await waitFor(socket, Tcp::socket::wait_read))
            co_return waitError;
    }
}

awaitable<asio::error_code> SessionContext::writeAll(Tcp::socket& socket, std::string_view bytes, std::size_t& written)
{
    // Reset first, so a stopped session reports 0 bytes written.
    written = 0;
    if (stopped())
        co_return asio::error::operation_aborted;
    // Most writes are taken whole at once; only the rest waits for room.
    asio::error_code error;
    written = socket.write_some(asio::buffer(bytes.data(), bytes.size()), error);
    // would_block on the first try is not a failure; what is left is written below once there is
    // room.
    if (error == asio::error::would_block)
        error = {};
    if (error || written == bytes.size())
        co_return error;
    // async_write keeps going until every remaining byte is out or an error comes; more counts
    // what it did send.
    auto [asyncError, more] =
        co_await asio::async_write(socket, asio::buffer(bytes.data() + written, bytes.size() - written), asTuple);
    written += more;
    co_return asyncError;
}

void SessionContext::countSent(std::int64_t bytes)
{
    // Relaxed order: these counts are only added to and read, and order no other data.
    bytesSent_.fetch_add(bytes, std::memory_order_relaxed);
    server.totals.addSent(bytes);
}

void SessionContext::countReceived(std::int64_t bytes)
{
    bytesReceived_.fetch_add(bytes, std::memory_order_relaxed);
    server.totals.addReceived(bytes);
}

void SessionContext::setTarget(std::string target)
{
    std::lock_guard lock(targetMutex_);
    target_ = std::move(target);
}

std::string SessionContext::target() const
{
    // Returned as a copy made under the lock, since setTarget may run on another thread.
    std::lock_guard lock(targetMutex_);
    return target_;
}

}  // namespace tavonix::proxy
