// The Windows lookup of a loopback port's holder, on the real TCP table: this process listening.
#include "port_holder.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

namespace tavonix::bridge::testing {
namespace {

bool runsUnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(PortHolderWindowsTest, FindsThisVeryProcessListeningOnLoopback)
{
    if (runsUnderWine())
        GTEST_SKIP() << "Wine's TCP table names no owning processes";
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    const std::optional<PortHolder> holder = systemPortHolderLookup()->holderOf(port);
    ::closesocket(listener);
    ::WSACleanup();
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, currentProcessId());
    EXPECT_EQ(holder->program, "bridge_windows_backends_test.exe");
}

}  // namespace
}  // namespace tavonix::bridge::testing
