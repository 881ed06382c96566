#pragma once

#include "asio_support.h"
#include "server_resources.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tavonix::proxy {

// What every step of one client session works with: its two sockets, its deadline, its log prefix
// and its traffic. Everything but the traffic and the target is touched only on the session's event
// loop. Each log line of the session starts with `logPrefix`.
class SessionContext {
public:
    SessionContext(ServerResources& server, const LogSink& log, Tcp::socket client, std::int32_t number);

    ServerResources& server;
    // The session's event loop's, which writes the lines once per turn.
    const LogSink& log;
    const std::int32_t number;
    const std::string logPrefix;
    const Clock::time_point acceptedAt;
    Tcp::socket client;
    Tcp::socket upstream;
    // Made when the upstream's name must be resolved; most sessions use the address remembered for the run.
    Tcp::resolver& resolver();

    void info(std::string_view text) const { writeInfo(logPrefix + std::string(text)); }
    void error(std::string_view text) const { writeError(logPrefix + std::string(text)); }
    // A line that carries the prefix already (the tunnel's direction labels do).
    void writeInfo(std::string_view line) const { log(LogLevel::Info, escapeControlCharacters(line)); }
    void writeError(std::string_view line) const { log(LogLevel::Error, escapeControlCharacters(line)); }

    // "Proxy-Authorization: Basic ...\r\n" when the configuration has both credentials, else empty.
    std::string proxyAuthorizationLine() const;

    // The session's one deadline, moved as the session goes from step to step: once it passes, every
    // wait of the session ends with operation_aborted, now and later, and timedOut() tells why.
    void setDeadline(Clock::time_point deadline);
    void setDeadlineAfter(Clock::duration duration) { setDeadline(Clock::now() + duration); }
    void clearDeadline() { setDeadline(Clock::time_point::max()); }
    bool timedOut() const { return timedOut_; }
    // Ends the session from outside (stop, or the user's choice): every wait ends at once.
    void terminate();
    bool terminated() const { return terminated_; }
    bool stopped() const { return terminated_ || timedOut_; }
    // What a wait of the session comes to: a stopped session's waits are aborted, whatever they met.
    asio::error_code unlessStopped(asio::error_code error) const
    {
        return stopped() ? asio::error::operation_aborted : error;
    }
    // The session's work is over: the watchdog ends and both sockets close.
    void finish();
    // Enforces the deadline beside the session's work until finish(), keeping `owner` alive meanwhile.
    // A timer's handler rather than a coroutine: it lasts as long as the session, and a coroutine's
    // frames would cost each of thousands of idle tunnels most of a kilobyte.
    void watch(std::shared_ptr<void> owner);

    // Waits until the socket has bytes (or its end, or an error) to read, or room to write.
    awaitable<asio::error_code> waitFor(Tcp::socket& socket, Tcp::socket::wait_type wait);
    // Appends what the socket has, at most `limit` bytes, waiting for it only when nothing is there yet.
    awaitable<asio::error_code> receiveSome(Tcp::socket& socket, std::string& into, std::size_t limit);
    // Writes all of `bytes`; `written` says how many went out, also on failure.
    awaitable<asio::error_code> writeAll(Tcp::socket& socket, std::string_view bytes, std::size_t& written);

    // Live traffic of this session, for the list of connections.
    void countSent(std::int64_t bytes);
    void countReceived(std::int64_t bytes);
    std::int64_t bytesSent() const { return bytesSent_.load(std::memory_order_relaxed); }
    std::int64_t bytesReceived() const { return bytesReceived_.load(std::memory_order_relaxed); }
    // "host:port" once the request has named where it goes.
    void setTarget(std::string target);
    std::string target() const;

private:
    void cancelWaits();

    std::unique_ptr<Tcp::resolver> resolver_;
    asio::steady_timer watchdog_;
    Clock::time_point deadline_ = Clock::time_point::max();
    bool timedOut_ = false;
    bool terminated_ = false;
    bool finished_ = false;
    std::atomic<std::int64_t> bytesSent_{0};
    std::atomic<std::int64_t> bytesReceived_{0};
    mutable std::mutex targetMutex_;
    std::string target_;
};

}  // namespace tavonix::proxy
