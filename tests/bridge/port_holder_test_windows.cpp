// The Windows lookup of a loopback port's holder, on the real TCP table: this process listening.
#include "bridge/port/port_holder.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

namespace tavonix::bridge::testing {
namespace {

bool runsUnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Binds a listener of this process on the loopback address of `family`; INVALID_SOCKET where the
// system has none.
SOCKET loopbackListener(int family, std::uint16_t& port)
{
    const SOCKET listener = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        return listener;
    sockaddr_storage address{};
    int length = 0;
    if (family == AF_INET6) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
        ipv4->sin_family = AF_INET;
        ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(listener);
        return INVALID_SOCKET;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return listener;
}

// 127.0.0.1 from the TCP table, [::1] from the IPv6 one.
TEST(PortHolderWindowsTest, FindsThisVeryProcessListeningOnLoopback)
{
    if (runsUnderWine())
        GTEST_SKIP() << "Wine's TCP table names no owning processes";
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    struct Case {
        const char* name;
        int family;
        LoopbackAddress address;
    };
    const Case cases[] = {{"127.0.0.1", AF_INET, LoopbackAddress::Ipv4}, {"[::1]", AF_INET6, LoopbackAddress::Ipv6}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::uint16_t port = 0;
        const SOCKET listener = loopbackListener(test.family, port);
        if (listener == INVALID_SOCKET && test.family == AF_INET6)
            continue;  // no IPv6 loopback on this system
        ASSERT_NE(listener, INVALID_SOCKET);
        const std::optional<PortHolder> holder = systemPortHolderLookup()->holderOf(port, test.address);
        ::closesocket(listener);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->pid, currentProcessId());
        EXPECT_EQ(holder->program, "bridge_windows_backends_test.exe");
    }
    ::WSACleanup();
}

}  // namespace
}  // namespace tavonix::bridge::testing
