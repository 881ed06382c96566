#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace tavonix::proxy {

// The socket layer keeps every system call of the engine behind one small interface, so the
// engine's logic is the same over POSIX sockets and Winsock. Error codes are the platform's own.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kInvalidSocket = -1;

// Result of a send or receive: >0 bytes moved, 0 orderly end (receive only), <0 failure.
using IoResult = long;

enum class Readiness { Ready, TimedOut, Woken, Failed };

class WakeSignal;

// An owned TCP socket (IPv4); closed exactly once, on close() or destruction.
class Socket {
public:
    Socket() = default;
    explicit Socket(NativeSocket handle) : handle_(handle) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other) {
            close();
            handle_ = other.release();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    static Socket createTcp();

    bool valid() const { return handle_ != kInvalidSocket; }
    NativeSocket handle() const { return handle_; }
    NativeSocket release() { return std::exchange(handle_, kInvalidSocket); }
    void close();

    bool setNonBlocking(bool enabled);
    bool setNoDelay();
    bool setKeepAlive();
    bool setReceiveBufferSize(int bytes);
    bool setSendBufferSize(int bytes);
    bool setReceiveTimeout(int milliseconds);
    bool setSendTimeout(int milliseconds);
    // SO_REUSEADDR on POSIX (restart while old connections linger in TIME_WAIT);
    // SO_EXCLUSIVEADDRUSE on Windows, where SO_REUSEADDR would let another program take the port.
    bool setListenerAddressOptions();

    bool bindLoopback(std::uint16_t port);
    bool listen();
    // The port the socket is bound to, 0 when unknown.
    std::uint16_t localPort() const;
    // A blocking socket for the next pending connection, even from a non-blocking listener.
    Socket accept();

    // Connects to an IPv4 address (network byte order) without a limit of its own; a pending connect
    // can be abandoned through `wake`. Leaves the socket blocking.
    bool connectIPv4(std::uint32_t address, std::uint16_t port, const WakeSignal* wake, bool& woken);

    IoResult send(const char* data, std::size_t size);
    IoResult receive(char* buffer, std::size_t size);

    void shutdownWrite();
    void shutdownBoth();

private:
    NativeSocket handle_ = kInvalidSocket;
};

// A once-set latch that wakes every wait given it. Used to end a proxy run promptly.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void notify();
    bool valid() const { return readHandle_ != kInvalidSocket; }
    NativeSocket waitHandle() const { return readHandle_; }

private:
    NativeSocket readHandle_ = kInvalidSocket;
    NativeSocket writeHandle_ = kInvalidSocket;
};

// Networking library start-up (WSAStartup 2.2 on Windows; nothing on POSIX).
class NetworkLibrary {
public:
    NetworkLibrary();
    ~NetworkLibrary();
    NetworkLibrary(const NetworkLibrary&) = delete;
    NetworkLibrary& operator=(const NetworkLibrary&) = delete;
    bool ok() const { return error_ == 0; }
    int error() const { return error_; }

private:
    int error_ = 0;
};

// Waits for the socket to become readable (or writable); timeoutMs < 0 waits without limit.
Readiness waitReadable(const Socket& socket, int timeoutMs, const WakeSignal* wake = nullptr);
Readiness waitWritable(const Socket& socket, int timeoutMs, const WakeSignal* wake = nullptr);

// One socket of a wait on several: what the caller waits for, and what the wait found.
struct SocketInterest {
    const Socket* socket = nullptr;
    bool read = false;
    bool write = false;
    bool readable = false;  // errors and hang-ups set both answers: the next receive or send reports them
    bool writable = false;
};

// Waits until a socket is ready for what is asked of it; entries that ask for nothing are left out.
// At most kMaxWaitSockets entries; timeoutMs < 0 waits without limit.
inline constexpr std::size_t kMaxWaitSockets = 8;
Readiness waitForAny(std::span<SocketInterest> interests, int timeoutMs);

// Lets the process hold at least `count` sockets at once, as far as the system's hard limit allows
// (Linux starts programs with a soft limit of 1024 descriptors; Windows has no such limit for sockets).
void reserveSocketDescriptors(std::size_t count);

int lastSocketError();
bool isWouldBlock(int error);
// The process or the system has run out of descriptors or buffers; trying again at once is futile.
bool isOutOfResources(int error);

// Resolves an IPv4 address for a host name or dotted address; on failure `error` holds the
// resolver's code.
bool resolveIPv4(const std::string& host, std::uint16_t port, std::uint32_t& address, int& error);

// The explanatory suffix for a failed connect, chosen by the error's meaning.
std::string connectErrorSuffix(int error);

}  // namespace tavonix::proxy
