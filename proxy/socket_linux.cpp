/*
 * Wraps the Linux socket calls behind the portable Socket, WakeSignal and wait functions.
 * Descriptors are plain ints, calls interrupted by a signal are retried, and readiness comes from
 * poll. A wait may also watch a WakeSignal's pipe, so another thread can cut short a blocking
 * connect or wait by calling notify. The pipe is never drained, so once notified it keeps making
 * waits that watch it answer Woken. Errors travel through errno, which lastSocketError reads back,
 * and resolveIPv4 and connectErrorSuffix turn host names and connect failures into addresses and
 * message text.
 */
#include "socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tavonix::proxy {

namespace {

// NativeSocket holds the descriptor; this narrows it back to the int that the system calls take.
int fd(NativeSocket handle) { return static_cast<int>(handle); }

bool setIntOption(NativeSocket handle, int level, int name, int value)
{
    return ::setsockopt(fd(handle), level, name, &value, sizeof value) == 0;
}

// Splits milliseconds into the timeval the kernel expects: 2500 gives 2 seconds and 500000
// microseconds.
bool setTimeoutOption(NativeSocket handle, int name, int milliseconds)
{
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return ::setsockopt(fd(handle), SOL_SOCKET, name, &tv, sizeof tv) == 0;
}

// poll that goes on after a signal.
Readiness pollFor(pollfd* fds, nfds_t count, int timeoutMs)
{
    for (;;) {
        // Any negative timeout becomes -1, poll's wait-forever value. After EINTR the loop starts
        // the whole timeout again, so a signal can lengthen the wait.
        const int rc = ::poll(fds, count, timeoutMs < 0 ? -1 : timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return Readiness::Failed;
        return rc == 0 ? Readiness::TimedOut : Readiness::Ready;
    }
}

Readiness waitFor(const Socket& socket, short events, int timeoutMs, const WakeSignal* wake)
{
    // The second slot starts with fd -1 and is counted only when a valid wake signal is given, so
    // without one poll sees the socket alone.
    pollfd fds[2] = {{fd(socket.handle()), events, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (wake && wake->valid()) {
        fds[1].fd = fd(wake->waitHandle());
        count = 2;
    }
    const Readiness readiness = pollFor(fds, count, timeoutMs);
    // A readable wake pipe wins even when the socket is ready too, so the caller stops instead of
    // doing more I/O.
    if (readiness == Readiness::Ready && count == 2 && fds[1].revents != 0)
        return Readiness::Woken;
    // Errors and hang-ups count as ready: the next receive or send reports them.
    return readiness;
}

}  // namespace

Socket Socket::createTcp()
{
    // SOCK_CLOEXEC sets close-on-exec in the same call that creates the descriptor, keeping it out
    // of programs this process executes.
    return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

void Socket::close()
{
    if (valid())
        ::close(fd(release()));
}

bool Socket::setNonBlocking(bool enabled)
{
    int value = enabled ? 1 : 0;
    return ::ioctl(fd(handle_), FIONBIO, &value) == 0;
}

bool Socket::setNoDelay() { return setIntOption(handle_, IPPROTO_TCP, TCP_NODELAY, 1); }
bool Socket::setKeepAlive() { return setIntOption(handle_, SOL_SOCKET, SO_KEEPALIVE, 1); }
bool Socket::setReceiveBufferSize(int bytes) { return setIntOption(handle_, SOL_SOCKET, SO_RCVBUF, bytes); }
bool Socket::setSendBufferSize(int bytes) { return setIntOption(handle_, SOL_SOCKET, SO_SNDBUF, bytes); }
bool Socket::setReceiveTimeout(int milliseconds) { return setTimeoutOption(handle_, SO_RCVTIMEO, milliseconds); }
bool Socket::setSendTimeout(int milliseconds) { return setTimeoutOption(handle_, SO_SNDTIMEO, milliseconds); }
bool Socket::setListenerAddressOptions() { return setIntOption(handle_, SOL_SOCKET, SO_REUSEADDR, 1); }

bool Socket::bindLoopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Socket::listen() { return ::listen(fd(handle_), SOMAXCONN) == 0; }

std::uint16_t Socket::localPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Returns 0 when the name cannot be read, a value no bound port has.
    if (::getsockname(fd(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

Socket Socket::accept()
{
    for (;;) {
        // accept4 sets close-on-exec on the new descriptor in the same call. Only EINTR is
        // retried; any other failure is returned as it is, with errno left for lastSocketError.
        const int client = ::accept4(fd(handle_), nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0 || errno != EINTR)
            return Socket(client);
    }
}

bool Socket::connectIPv4(std::uint32_t address, std::uint16_t port, const WakeSignal* wake, bool& woken)
{
    woken = false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    // Non-blocking mode makes connect return EINPROGRESS at once, so the wait below can be cut
    // short by the wake signal; blocking mode is restored only after success.
    if (!setNonBlocking(true))
        return false;
    if (::connect(fd(handle_), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS)
            return false;
        // No timeout: only the connect finishing or failing, or a notify, ends this wait.
        const Readiness readiness = waitWritable(*this, -1, wake);
        if (readiness == Readiness::Woken) {
            woken = true;
            // ECANCELED tells a caller reading lastSocketError that the connect was abandoned
            // rather than refused.
            errno = ECANCELED;
            return false;
        }
        // Writability alone does not mean success: SO_ERROR holds the outcome of the pending
        // connect, for example ECONNREFUSED, which is then copied into errno.
        int error = 0;
        socklen_t length = sizeof error;
        if (readiness != Readiness::Ready
            || ::getsockopt(fd(handle_), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return false;
        if (error != 0) {
            errno = error;
            return false;
        }
    }
    return setNonBlocking(false);
}

IoResult Socket::send(const char* data, std::size_t size)
{
    for (;;) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        // The result is the byte count, which can be less than size, or -1.
        const ssize_t sent = ::send(fd(handle_), data, size, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR)
            return static_cast<IoResult>(sent);
    }
}

IoResult Socket::receive(char* buffer, std::size_t size)
{
    for (;;) {
        // 0 means the peer finished sending; -1 leaves the cause in errno, such as EAGAIN after a
        // receive timeout.
        const ssize_t received = ::recv(fd(handle_), buffer, size, 0);
        if (received >= 0 || errno != EINTR)
            return static_cast<IoResult>(received);
    }
}

// SHUT_WR sends FIN but keeps reading, so one direction of a relay can end while the other still
// flows.
void Socket::shutdownWrite() { ::shutdown(fd(handle_), SHUT_WR); }
void Socket::shutdownBoth() { ::shutdown(fd(handle_), SHUT_RDWR); }

WakeSignal::WakeSignal()
{
    int fds[2];
    // Both ends are close-on-exec and non-blocking, so notify cannot block on a full pipe. If
    // pipe2 fails the handles keep their initial values, and the destructor closes only handles
    // that differ from kInvalidSocket.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        readHandle_ = fds[0];
        writeHandle_ = fds[1];
    }
}

WakeSignal::~WakeSignal()
{
    if (readHandle_ != kInvalidSocket)
        ::close(fd(readHandle_));
    if (writeHandle_ != kInvalidSocket)
        ::close(fd(writeHandle_));
}

void WakeSignal::notify()
{
    // One byte that nobody reads keeps the pipe readable for every later wait as well.
    const char byte = 1;
    // A failed write is ignored, because a full pipe is already readable, which is all a wait
    // looks for.
    [[maybe_unused]] const ssize_t ignored = ::write(fd(writeHandle_), &byte, 1);
}

NetworkLibrary::NetworkLibrary() = default;
NetworkLibrary::~NetworkLibrary() = default;

void reserveSocketDescriptors(std::size_t count)
{
    rlimit limit{};
    // Nothing changes when the limit cannot be read, is unlimited or already covers count. For
    // example, soft 1024, hard 4096 and count 10000 raise the soft limit to 4096.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= count)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? count : std::min<rlim_t>(count, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);  // best effort: the accept back-off copes with what is left
}

Readiness waitReadable(const Socket& socket, int timeoutMs, const WakeSignal* wake)
{
    return waitFor(socket, POLLIN, timeoutMs, wake);
}

Readiness waitWritable(const Socket& socket, int timeoutMs, const WakeSignal* wake)
{
    return waitFor(socket, POLLOUT, timeoutMs, wake);
}

Readiness waitForAny(std::span<SocketInterest> interests, int timeoutMs)
{
    // fds is a fixed array of kMaxWaitSockets entries, so a larger set is refused with EINVAL
    // before any interest is touched.
    if (interests.size() > kMaxWaitSockets) {
        errno = EINVAL;
        return Readiness::Failed;
    }
    pollfd fds[kMaxWaitSockets];
    for (std::size_t i = 0; i < interests.size(); ++i) {
        SocketInterest& interest = interests[i];
        // Results are cleared first, so on a timeout or a failure every interest reads as neither
        // readable nor writable.
        interest.readable = interest.writable = false;
        const short events = static_cast<short>((interest.read ? POLLIN : 0) | (interest.write ? POLLOUT : 0));
        // A negative descriptor is ignored by poll, so a socket asked for nothing cannot wake the wait
        // with a hang-up nobody is going to read.
        fds[i] = {events != 0 ? fd(interest.socket->handle()) : -1, events, 0};
    }
    const Readiness readiness = pollFor(fds, interests.size(), timeoutMs);
    if (readiness != Readiness::Ready)
        return readiness;
    for (std::size_t i = 0; i < interests.size(); ++i) {
        const short found = fds[i].revents;
        // An error, hang-up or invalid descriptor marks the socket both readable and writable,
        // whichever was asked, so the caller's next receive or send surfaces it.
        const bool failed = (found & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        interests[i].readable = failed || (found & POLLIN) != 0;
        interests[i].writable = failed || (found & POLLOUT) != 0;
    }
    return readiness;
}

int lastSocketError() { return errno; }

// Both names are checked because POSIX allows them to differ.
bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Hitting the process or system descriptor limit, or running short of kernel buffers or memory,
// all count as out of resources.
bool isOutOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

bool resolveIPv4(const std::string& host, std::uint16_t port, std::uint32_t& address, int& error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    // Only IPv4 TCP results are asked for, and only the first one is used. The address stays in
    // network byte order, as sin_addr holds it, ready for connectIPv4.
    error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    if (error != 0 || result == nullptr) {
        // With EAI_SYSTEM the real cause is in errno, so error then holds an errno value instead
        // of a resolver code.
        if (error == EAI_SYSTEM)
            error = errno;
        // A success with no results is reported as EAI_NONAME, so error is never 0 on failure.
        if (error == 0)
            error = EAI_NONAME;
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(result);
    return true;
}

std::string connectErrorSuffix(int error)
{
    // Gives a short parenthetical description to append to a connect error message for five common
    // failures; any other code gets an empty string.
    switch (error) {
    case EADDRNOTAVAIL: return " (地址不可用)";
    case ENETUNREACH: return " (网络不可达)";
    case ETIMEDOUT: return " (连接超时)";
    case ECONNREFUSED: return " (连接被拒绝)";
    case EHOSTUNREACH: return " (无法到达主机)";
    default: return {};
    }
}

}  // namespace tavonix::proxy
