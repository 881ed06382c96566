/*
 * Implements the same Socket, WakeSignal and wait functions on Winsock. Sockets are SOCKET
 * handles, errors come from WSAGetLastError and readiness comes from select. Because select takes
 * only sockets, the wake signal is a connected loopback pair. Because select misses shutdowns made
 * by another thread, waits without a limit run in short rounds and probe each socket with a
 * zero-byte send between them. NetworkLibrary starts Winsock, which has to happen before any other
 * call here.
 */
#include "socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

namespace tavonix::proxy {

namespace {

SOCKET sock(NativeSocket handle) { return static_cast<SOCKET>(handle); }

// INVALID_SOCKET becomes kInvalidSocket, so callers compare against one invalid value on both
// systems.
NativeSocket native(SOCKET handle) { return handle == INVALID_SOCKET ? kInvalidSocket : static_cast<NativeSocket>(handle); }

// Winsock lengths are int, so a larger request is cut to INT_MAX, and send or recv then reports
// fewer bytes than asked.
int clampedLength(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

bool setIntOption(NativeSocket handle, int level, int name, int value)
{
    return ::setsockopt(sock(handle), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// Winsock takes SO_RCVTIMEO / SO_SNDTIMEO as a DWORD of milliseconds, not a timeval.
bool setTimeoutOption(NativeSocket handle, int name, int milliseconds)
{
    // 2500 is passed on unchanged as 2500 ms, where Linux needs a timeval.
    const DWORD value = static_cast<DWORD>(milliseconds);
    return ::setsockopt(sock(handle), SOL_SOCKET, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

sockaddr_in loopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Winsock's select does not wake for a shutdown made by another thread of this process, yet the engine
// ends idle tunnels that way. Waits without a limit therefore wake now and then and look whether the
// socket was shut down meanwhile.
constexpr int kShutdownCheckIntervalMs = 100;

// A zero-byte send moves nothing; it fails with WSAESHUTDOWN once our side has been shut down.
bool locallyShutDown(const Socket& socket)
{
    return ::send(sock(socket.handle()), "", 0, 0) == SOCKET_ERROR && ::WSAGetLastError() == WSAESHUTDOWN;
}

// The three sets of one select call. A failed non-blocking connect is reported in the exception set,
// not the write set, so a wait for writability watches both.
class SelectSets {
public:
    SelectSets()
    {
        // select overwrites each set with the sockets it found ready, so one SelectSets serves a
        // single call.
        FD_ZERO(&readable_);
        FD_ZERO(&writable_);
        FD_ZERO(&failed_);
    }

    void watch(SOCKET target, bool forReading, bool forWriting)
    {
        if (forReading)
            FD_SET(target, &readable_);
        if (forWriting) {
            // A write interest also joins the exception set, where a failed connect appears.
            FD_SET(target, &writable_);
            FD_SET(target, &failed_);
        }
    }

    Readiness wait(int timeoutMs)
    {
        timeval limit{};
        // 1500 ms becomes 1 second and 500000 microseconds; a negative limit passes nullptr, and
        // select then waits without end.
        limit.tv_sec = timeoutMs / 1000;
        limit.tv_usec = (timeoutMs % 1000) * 1000;
        // Winsock ignores the first argument, which exists only for Berkeley compatibility.
        const int rc = ::select(0, &readable_, &writable_, &failed_, timeoutMs < 0 ? nullptr : &limit);
        if (rc == SOCKET_ERROR)
            return Readiness::Failed;
        return rc == 0 ? Readiness::TimedOut : Readiness::Ready;
    }

    bool readable(SOCKET target) { return FD_ISSET(target, &readable_) != 0; }
    bool writable(SOCKET target) { return FD_ISSET(target, &writable_) != 0; }
    bool failed(SOCKET target) { return FD_ISSET(target, &failed_) != 0; }

private:
    fd_set readable_;
    fd_set writable_;
    fd_set failed_;
};

// Waits without a limit come back every kShutdownCheckIntervalMs and ask `shutDownMeanwhile`; when it
// says yes the wait counts as ready, and the next receive or send reports the shutdown.
template <typename SelectOnce, typename ShutDownMeanwhile>
Readiness selectCheckingShutdown(int timeoutMs, SelectOnce selectOnce, ShutDownMeanwhile shutDownMeanwhile)
{
    // A finite limit gets one select and no shutdown check, so such a wait can outlast a shutdown
    // until its limit runs out.
    if (timeoutMs >= 0)
        return selectOnce(timeoutMs);
    for (;;) {
        // Each round is a fresh select of up to 100 ms. Only a timed-out round leads to the
        // shutdown check; an event or failure returns at once.
        const Readiness readiness = selectOnce(kShutdownCheckIntervalMs);
        if (readiness != Readiness::TimedOut)
            return readiness;
        if (shutDownMeanwhile())
            return Readiness::Ready;
    }
}

Readiness waitFor(const Socket& socket, bool forWriting, int timeoutMs, const WakeSignal* wake)
{
    const SOCKET target = sock(socket.handle());
    const bool watchWake = wake && wake->valid();
    auto selectOnce = [&](int limitMs) {
        // The sets are rebuilt every round because the previous select overwrote them.
        SelectSets sets;
        sets.watch(target, !forWriting, forWriting);
        if (watchWake)
            sets.watch(sock(wake->waitHandle()), true, false);
        const Readiness readiness = sets.wait(limitMs);
        // As on Linux, a readable wake socket wins over the socket's own readiness.
        if (readiness == Readiness::Ready && watchWake && sets.readable(sock(wake->waitHandle())))
            return Readiness::Woken;
        // Errors count as ready: the next receive, send or SO_ERROR query reports them.
        return readiness;
    };
    return selectCheckingShutdown(timeoutMs, selectOnce, [&] { return locallyShutDown(socket); });
}

bool pendingConnectSucceeded(const Socket& socket)
{
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(sock(socket.handle()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return false;
    if (error != 0) {
        ::WSASetLastError(error);
        return false;
    }
    return true;
}

// Only the connection from our own client end may become the wake pair's read end: any other local
// program could race to connect to the short-lived listener.
bool isSamePeer(const Socket& accepted, const Socket& client)
{
    sockaddr_in peer{};
    sockaddr_in local{};
    int peerLength = sizeof peer;
    int localLength = sizeof local;
    if (::getpeername(sock(accepted.handle()), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0
        || ::getsockname(sock(client.handle()), reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
        return false;
    // The peer of the accepted socket has to be the writer's own address and port; both are
    // compared in the network byte order the calls return.
    return peer.sin_port == local.sin_port && peer.sin_addr.s_addr == local.sin_addr.s_addr;
}

}  // namespace

Socket Socket::createTcp()
{
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the handle out of child processes from the moment it
    // exists.
    return Socket(native(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
}

void Socket::close()
{
    if (valid())
        ::closesocket(sock(release()));
}

bool Socket::setNonBlocking(bool enabled)
{
    u_long value = enabled ? 1 : 0;
    return ::ioctlsocket(sock(handle_), FIONBIO, &value) == 0;
}

bool Socket::setNoDelay() { return setIntOption(handle_, IPPROTO_TCP, TCP_NODELAY, 1); }
bool Socket::setKeepAlive() { return setIntOption(handle_, SOL_SOCKET, SO_KEEPALIVE, 1); }
bool Socket::setReceiveBufferSize(int bytes) { return setIntOption(handle_, SOL_SOCKET, SO_RCVBUF, bytes); }
bool Socket::setSendBufferSize(int bytes) { return setIntOption(handle_, SOL_SOCKET, SO_SNDBUF, bytes); }
bool Socket::setReceiveTimeout(int milliseconds) { return setTimeoutOption(handle_, SO_RCVTIMEO, milliseconds); }
bool Socket::setSendTimeout(int milliseconds) { return setTimeoutOption(handle_, SO_SNDTIMEO, milliseconds); }
bool Socket::setListenerAddressOptions() { return setIntOption(handle_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }

bool Socket::bindLoopback(std::uint16_t port)
{
    const sockaddr_in address = loopbackAddress(port);
    return ::bind(sock(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Socket::listen() { return ::listen(sock(handle_), SOMAXCONN) == 0; }

std::uint16_t Socket::localPort() const
{
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(sock(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

Socket Socket::accept()
{
    // One attempt only: on failure an invalid socket is returned, and the cause stays in
    // WSAGetLastError.
    const SOCKET client = ::accept(sock(handle_), nullptr, nullptr);
    Socket accepted(native(client));
    if (accepted.valid()) {
        // Accepted sockets are inheritable by default; keep them out of the processes we start.
        ::SetHandleInformation(reinterpret_cast<HANDLE>(client), HANDLE_FLAG_INHERIT, 0);
        // ... and take the listener's non-blocking mode, which POSIX sockets do not.
        accepted.setNonBlocking(false);
    }
    return accepted;
}

bool Socket::connectIPv4(std::uint32_t address, std::uint16_t port, const WakeSignal* wake, bool& woken)
{
    woken = false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    if (!setNonBlocking(true))
        return false;
    if (::connect(sock(handle_), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        // WSAEWOULDBLOCK is Winsock's answer for a connect still under way, where Linux gives
        // EINPROGRESS.
        if (::WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        const Readiness readiness = waitWritable(*this, -1, wake);
        if (readiness == Readiness::Woken) {
            woken = true;
            ::WSASetLastError(WSAECANCELLED);
            return false;
        }
        // Ready can also mean the socket was shut down meanwhile, so SO_ERROR decides whether the
        // connect worked.
        if (readiness != Readiness::Ready || !pendingConnectSucceeded(*this))
            return false;
    }
    return setNonBlocking(false);
}

IoResult Socket::send(const char* data, std::size_t size)
{
    // Returns the number of bytes sent, at most INT_MAX per call, or SOCKET_ERROR.
    return static_cast<IoResult>(::send(sock(handle_), data, clampedLength(size), 0));
}

IoResult Socket::receive(char* buffer, std::size_t size)
{
    // 0 is an orderly close by the peer; SOCKET_ERROR is a failure whose code lastSocketError
    // gives.
    return static_cast<IoResult>(::recv(sock(handle_), buffer, clampedLength(size), 0));
}

// Either kind of shutdown stops our sends, so locallyShutDown detects both.
void Socket::shutdownWrite() { ::shutdown(sock(handle_), SD_SEND); }
void Socket::shutdownBoth() { ::shutdown(sock(handle_), SD_BOTH); }

// Winsock's select takes sockets only, so the latch is a connected loopback pair instead of a pipe.
WakeSignal::WakeSignal()
{
    Socket listener = Socket::createTcp();
    // Port 0 lets the system pick a free loopback port, which localPort reads back for the writer.
    // Any failed step returns before the handles are set, so the pair is not installed and waits
    // do not watch it.
    if (!listener.valid() || !listener.setListenerAddressOptions() || !listener.bindLoopback(0) || !listener.listen())
        return;
    Socket writer = Socket::createTcp();
    const sockaddr_in address = loopbackAddress(listener.localPort());
    // The connect blocks, but the listener's backlog lets it complete before accept runs on this
    // same thread.
    if (!writer.valid() || ::connect(sock(writer.handle()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return;
    Socket reader = listener.accept();
    // The writer is non-blocking so notify never stalls once the loopback buffers are full.
    if (!reader.valid() || !isSamePeer(reader, writer) || !writer.setNonBlocking(true))
        return;
    // release moves both handles into the wake signal, whose destructor closes them.
    readHandle_ = reader.release();
    writeHandle_ = writer.release();
}

WakeSignal::~WakeSignal()
{
    if (readHandle_ != kInvalidSocket)
        ::closesocket(sock(readHandle_));
    if (writeHandle_ != kInvalidSocket)
        ::closesocket(sock(writeHandle_));
}

// The send result is ignored: when the buffers are full, the read end is already readable.
void WakeSignal::notify()
{
    // One byte that nobody reads keeps the read end readable for every later wait as well.
    const char byte = 1;
    ::send(sock(writeHandle_), &byte, 1, 0);
}

NetworkLibrary::NetworkLibrary()
{
    WSADATA data{};
    // Asks for Winsock 2.2. The result is kept in error_, so the destructor calls WSACleanup only
    // after a successful start.
    error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
}

void reserveSocketDescriptors(std::size_t) {}

NetworkLibrary::~NetworkLibrary()
{
    if (error_ == 0)
        ::WSACleanup();
}

Readiness waitReadable(const Socket& socket, int timeoutMs, const WakeSignal* wake)
{
    return waitFor(socket, false, timeoutMs, wake);
}

Readiness waitWritable(const Socket& socket, int timeoutMs, const WakeSignal* wake)
{
    return waitFor(socket, true, timeoutMs, wake);
}

Readiness waitForAny(std::span<SocketInterest> interests, int timeoutMs)
{
    if (interests.size() > kMaxWaitSockets) {
        ::WSASetLastError(WSAEINVAL);
        return Readiness::Failed;
    }
    auto selectOnce = [&](int limitMs) {
        SelectSets sets;
        for (SocketInterest& interest : interests) {
            // Results are cleared each round, so a timed-out or failed wait leaves every interest
            // unmarked.
            interest.readable = interest.writable = false;
            sets.watch(sock(interest.socket->handle()), interest.read, interest.write);
        }
        const Readiness readiness = sets.wait(limitMs);
        if (readiness != Readiness::Ready)
            return readiness;
        for (SocketInterest& interest : interests) {
            const SOCKET target = sock(interest.socket->handle());
            // Only write interests were put in the exception set, so a failure shows for them
            // alone, and then as both readable and writable.
            const bool error = interest.write && sets.failed(target);
            interest.readable = error || (interest.read && sets.readable(target));
            interest.writable = error || (interest.write && sets.writable(target));
        }
        return readiness;
    };
    auto shutDownMeanwhile = [&] {
        bool shutDown = false;
        for (SocketInterest& interest : interests) {
            // An interest that asks for nothing is not probed. A shut-down socket is marked
            // readable and writable, so the next call on it reports the shutdown.
            if ((interest.read || interest.write) && locallyShutDown(*interest.socket)) {
                interest.readable = interest.writable = true;
                shutDown = true;
            }
        }
        return shutDown;
    };
    return selectCheckingShutdown(timeoutMs, selectOnce, shutDownMeanwhile);
}

int lastSocketError() { return ::WSAGetLastError(); }

bool isWouldBlock(int error) { return error == WSAEWOULDBLOCK; }

// Running out of sockets or buffer space counts as out of resources.
bool isOutOfResources(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

bool resolveIPv4(const std::string& host, std::uint16_t port, std::uint32_t& address, int& error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    // On Windows getaddrinfo returns a Winsock error code itself, so error needs no translation; a
    // success without results becomes WSAHOST_NOT_FOUND. The address stays in network byte order
    // for connectIPv4.
    error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    if (error != 0 || result == nullptr) {
        if (error == 0)
            error = WSAHOST_NOT_FOUND;
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(result);
    return true;
}

std::string connectErrorSuffix(int error)
{
    // The same table as on Linux with Winsock codes: a short parenthetical description, or an
    // empty string for any other code.
    switch (error) {
    case WSAEADDRNOTAVAIL: return " (地址不可用)";    // 10049
    case WSAENETUNREACH: return " (网络不可达)";      // 10051
    case WSAETIMEDOUT: return " (连接超时)";          // 10060
    case WSAECONNREFUSED: return " (连接被拒绝)";     // 10061
    case WSAEHOSTUNREACH: return " (无法到达主机)";   // 10065
    default: return {};
    }
}

}  // namespace tavonix::proxy
