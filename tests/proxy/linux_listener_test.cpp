#include "proxy/local_proxy_server.h"
#include "proxy/socket_option.h"
#include "proxy/socket_platform.h"
#include "tests/support/log_capture.h"
#include "tests/support/socket_error_codes.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace tavonix::proxy {
namespace {

int integerOption(Tcp::socket& socket, int level, int name)
{
    int value = 0;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(socket.native_handle(), level, name, &value, &size), 0);
    return value;
}

// The server sets a client's options on its listener only, trusting the system to copy them into each
// accepted socket: this holds the system to that.
TEST(LinuxListenerTest, AnAcceptedClientHasWhatItsListenerWasGiven)
{
    asio::io_context io;
    Tcp::acceptor listener(io, Tcp::v4());
    const LogSink quiet = [](LogLevel, std::string_view) {};
    ASSERT_TRUE(giveListenerTheClientOptions(listener, quiet));
    listener.bind(Tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    listener.listen();

    Tcp::socket client(io);
    client.connect(listener.local_endpoint());
    Tcp::socket accepted = listener.accept();

    EXPECT_EQ(integerOption(accepted, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(integerOption(accepted, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(integerOption(accepted, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(integerOption(accepted, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(integerOption(accepted, IPPROTO_TCP, TCP_KEEPCNT), 6);
    // Linux reports twice what was asked, for its own bookkeeping.
    EXPECT_EQ(integerOption(accepted, SOL_SOCKET, SO_RCVBUF), 2 * 65536);
    EXPECT_EQ(integerOption(accepted, SOL_SOCKET, SO_SNDBUF), 2 * 65536);
}

// The loops' listeners share their port with each other only: a program that already holds it, even one
// that shares ports as well, keeps it to itself.
TEST(LinuxListenerTest, APortHeldBySomeoneWhoSharesPortsIsNotJoined)
{
    asio::io_context io;
    Tcp::acceptor holder(io, Tcp::v4());
    ASSERT_FALSE(applyPortSharing(holder));
    holder.bind(Tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    holder.listen();

    testing::LogCapture log;
    LocalProxyServer server(log.sink());
    EXPECT_FALSE(server.start(holder.local_endpoint().port(), "127.0.0.1", 3128, "u", "p"));
    EXPECT_TRUE(log.contains("E 绑定socket失败: " + std::to_string(testing::addressInUseError())));
}

}  // namespace
}  // namespace tavonix::proxy
