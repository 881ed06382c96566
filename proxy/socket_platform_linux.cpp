/*
 * Implements the Linux side of the platform helpers: listener address reuse and port sharing,
 * keep-alive timing, the descriptor limit, SIGPIPE blocking and error classification. Most of them
 * are Asio set_option calls, with IntegerSocketOption carrying the options Asio has no name for.
 * giveListenerTheClientOptions relies on accepted sockets copying the listener's options, so it
 * has to run before the listener accepts.
 */
#include "socket_platform.h"

#include "socket_option.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

namespace tavonix::proxy {

namespace {

// After 60 idle seconds a probe goes out every 10 seconds, and six unanswered probes end the
// connection: 60 + 6 × 10 gives about 120 seconds of silence.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 6;

template <typename Socket>
void setKeepAliveTiming(Socket& socket)
{
    // Failures are ignored, and the connection then keeps the system's default timing.
    asio::error_code ignored;
    socket.set_option(IntegerSocketOption<IPPROTO_TCP, TCP_KEEPIDLE>(kKeepAliveIdleSeconds), ignored);
    socket.set_option(IntegerSocketOption<IPPROTO_TCP, TCP_KEEPINTVL>(kKeepAliveIntervalSeconds), ignored);
    socket.set_option(IntegerSocketOption<IPPROTO_TCP, TCP_KEEPCNT>(kKeepAliveProbes), ignored);
}

}  // namespace

void keepBrokenPipesFromSignalling()
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}

void reserveSocketDescriptors(std::size_t count)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= count)
        return;
    // With an unlimited hard limit the soft limit becomes exactly count; otherwise it is capped by
    // the hard limit, so soft 1024, hard 4096 and count 10000 give 4096.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? count : std::min<rlim_t>(count, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);  // best effort: the accept back-off copes with what is left
}

asio::error_code applyListenerAddressOptions(Tcp::acceptor& acceptor)
{
    asio::error_code error;
    acceptor.set_option(Tcp::acceptor::reuse_address(true), error);
    return error;
}

bool listenersCanShareAPort() { return true; }

asio::error_code applyPortSharing(Tcp::acceptor& listener)
{
    asio::error_code error;
    listener.set_option(IntegerSocketOption<SOL_SOCKET, SO_REUSEPORT>(1), error);
    return error;
}

void applyKeepAliveTiming(Tcp::socket& socket) { setKeepAliveTiming(socket); }

bool giveListenerTheClientOptions(Tcp::acceptor& listener, const LogSink& log)
{
    // When a connection option fails this returns false before the keep-alive timing is set, so
    // the caller gives each client the options itself.
    if (!applySocketOptions(listener, log))
        return false;
    setKeepAliveTiming(listener);
    return true;
}

bool isOutOfResources(const asio::error_code& error)
{
    // ENFILE, the system-wide file table being full, is compared by its value alongside the named
    // errors.
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space
           || error == asio::error::no_memory || error.value() == ENFILE;
}

bool isAddressNotAvailable(const asio::error_code& error)
{
    // The category check stops an equal number from another error category, such as a resolver
    // code, from matching.
    return error.category() == asio::error::get_system_category() && error.value() == EADDRNOTAVAIL;
}

}  // namespace tavonix::proxy
