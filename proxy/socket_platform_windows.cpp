#include "socket_platform.h"

#include "socket_option.h"

#include <winsock2.h>
#include <mstcpip.h>

namespace tavonix::proxy {

namespace {

constexpr ULONG kKeepAliveIdleMs = 60000;
constexpr ULONG kKeepAliveIntervalMs = 10000;

}  // namespace

void reserveSocketDescriptors(std::size_t) {}

// Windows raises no signal for a broken connection.
void keepBrokenPipesFromSignalling() {}

asio::error_code applyListenerAddressOptions(Tcp::acceptor& acceptor)
{
    asio::error_code error;
    acceptor.set_option(IntegerSocketOption<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(1), error);
    return error;
}

bool listenersCanShareAPort() { return false; }

asio::error_code applyPortSharing(Tcp::acceptor&) { return {}; }

// Accepted sockets do not inherit their listener's options.
bool giveListenerTheClientOptions(Tcp::acceptor&, const LogSink&) { return false; }

void applyKeepAliveTiming(Tcp::socket& socket)
{
    // Windows sends ten probes a interval apart before it gives up; only the two times can be set.
    tcp_keepalive values{1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
    DWORD returned = 0;
    ::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
               nullptr);
}

bool isOutOfResources(const asio::error_code& error)
{
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space
           || error == asio::error::no_memory;
}

bool isAddressNotAvailable(const asio::error_code& error)
{
    return error.category() == asio::error::get_system_category() && error.value() == WSAEADDRNOTAVAIL;
}

}  // namespace tavonix::proxy
