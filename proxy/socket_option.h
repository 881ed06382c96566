#pragma once

#include "asio_support.h"
#include "proxy_log.h"

#include <cstddef>
#include <string>

namespace tavonix::proxy {

// An integer socket option that Asio has no name for (keep-alive timing, exclusive address use), in
// the form Asio's set_option takes.
template <int Level, int Name>
class IntegerSocketOption {
public:
    explicit IntegerSocketOption(int value) : value_(value) {}

    template <typename Protocol>
    int level(const Protocol&) const
    {
        return Level;
    }
    template <typename Protocol>
    int name(const Protocol&) const
    {
        return Name;
    }
    template <typename Protocol>
    const int* data(const Protocol&) const
    {
        return &value_;
    }
    template <typename Protocol>
    std::size_t size(const Protocol&) const
    {
        return sizeof value_;
    }

private:
    int value_;
};

// What every connection the proxy relays is given, client or upstream: no Nagle delay, keep-alive on,
// 64 KiB buffers. A listener takes them too where accepted sockets inherit them. Failures are logged;
// false when the connection would not behave as it should (the callers use it as it is).
template <typename Socket>
bool applySocketOptions(Socket& socket, const LogSink& log)
{
    constexpr int kSocketBufferSize = 65536;
    asio::error_code error;
    auto fail = [&](const char* what) { log(LogLevel::Error, what + std::to_string(error.value())); };
    if (socket.set_option(Tcp::no_delay(true), error); error) {
        fail("设置TCP_NODELAY选项失败: ");
        return false;
    }
    if (socket.set_option(Tcp::socket::keep_alive(true), error); error) {
        fail("设置SO_KEEPALIVE选项失败: ");
        return false;
    }
    if (socket.set_option(Tcp::socket::receive_buffer_size(kSocketBufferSize), error); error)
        fail("设置SO_RCVBUF选项失败: ");
    if (socket.set_option(Tcp::socket::send_buffer_size(kSocketBufferSize), error); error)
        fail("设置SO_SNDBUF选项失败: ");
    return true;
}

}  // namespace tavonix::proxy
