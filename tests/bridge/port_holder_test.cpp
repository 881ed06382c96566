// Naming the program that holds the local port: the TCP table, the pick among its rows, the owner by
// its descriptors, and the message.
#include "bridge/port/proc_port_holder_lookup.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <unistd.h>

#include <fstream>

namespace tavonix::bridge::testing {
namespace {

// The column heading of the kernel's TCP table. Every table built below starts with it, so the
// parser always meets a heading line before the rows.
constexpr const char* kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string tableRow(const char* local, const char* state, const char* inode)
{
    return std::string("   0: ") + local + " 00000000:0000 " + state
           + " 00000000:00000000 00:00000000 00000000  1000 0 " + inode + " 1 0000000000000000 100 0 0 10 0\n";
}

// The cases call state 0A a listener, 01 a connection and 07 a bound socket. On the same port a
// listener wins over a connection, and a bound socket counts only when nothing listens. A line
// that fails to parse is skipped rather than ending the table.
TEST(PortHolderTest, PicksTheRowThatKeepsLoopbackFromUs)
{
    // 20888 is 5198 in hex; 127.0.0.1 is printed 0100007F, 127.0.0.2 0200007F, any address 00000000.
    struct Case {
        const char* name;
        std::string table;
        // std::nullopt where no row may be picked for the port.
        std::optional<std::uint64_t> inode;
    };
    const Case cases[] = {
        {"a loopback listener", tableRow("0100007F:5198", "0A", "111"), 111},
        {"a listener on every address", tableRow("00000000:5198", "0A", "222"), 222},
        {"another loopback address is no obstacle", tableRow("0200007F:5198", "0A", "333"), std::nullopt},
        {"another port", tableRow("0100007F:5199", "0A", "444"), std::nullopt},
        {"the listener before a connection from that port",
         tableRow("0100007F:5198", "01", "555") + tableRow("0100007F:5198", "0A", "666"), 666},
        {"a bound socket when nothing listens", tableRow("0100007F:5198", "07", "777"), 777},
        {"garbage lines are skipped",
         "junk\n" + tableRow("zz:5198", "0A", "1") + tableRow("0100007F:5198", "0A", "888"), 888},
    };
    for (const Case& test : cases) {
        // parseTcpTable takes the table's text, not a path, so these cases never touch the file
        // system; no family is passed here.
        const auto row = rowHoldingLoopbackPort(ProcPortHolderLookup::parseTcpTable(kHeading + test.table), 20888);
        // Maps "no row" to std::nullopt so both sides are optionals of one type, and prints the
        // case name on a mismatch.
        EXPECT_EQ(row ? std::optional<std::uint64_t>(row->inode) : std::nullopt, test.inode) << test.name;
    }
}

TEST(PortHolderTest, PicksTheRowThatKeepsIpv6LoopbackFromUs)
{
    // /proc/net/tcp6 prints each 32-bit word of the address reversed on x86: ::1 ends in 01000000.
    const std::string loopback = "00000000000000000000000001000000";
    const std::string any = "00000000000000000000000000000000";
    const std::string other = "00000000000000000000000002000000";           // ::2
    const std::string mappedLoopback = "0000000000000000FFFF00000100007F";  // ::ffff:127.0.0.1
    struct Case {
        const char* name;
        std::string table;
        LoopbackAddress address;
        std::optional<std::uint64_t> inode;
    };
    // The 16-digit address in one case matches neither the 8 digits of IPv4 nor the 32 of IPv6, so
    // it must match no family.
    const Case cases[] = {
        {"a listener on [::1]", tableRow((loopback + ":5198").c_str(), "0A", "111"), LoopbackAddress::Ipv6, 111},
        {"a listener on every IPv6 address", tableRow((any + ":5198").c_str(), "0A", "222"), LoopbackAddress::Ipv6,
         222},
        {"another IPv6 address", tableRow((other + ":5198").c_str(), "0A", "333"), LoopbackAddress::Ipv6, std::nullopt},
        {"127.0.0.1 mapped into IPv6 is no [::1]", tableRow((mappedLoopback + ":5198").c_str(), "0A", "444"),
         LoopbackAddress::Ipv6, std::nullopt},
        {"the listener before a connection",
         tableRow((loopback + ":5198").c_str(), "01", "555") + tableRow((loopback + ":5198").c_str(), "0A", "666"),
         LoopbackAddress::Ipv6, 666},
        {"an IPv4 row holds no IPv6 port", tableRow("00000000:5198", "0A", "777"), LoopbackAddress::Ipv6, std::nullopt},
        {"an IPv6 row holds no IPv4 port", tableRow((any + ":5198").c_str(), "0A", "888"), LoopbackAddress::Ipv4,
         std::nullopt},
        {"an address of neither length", tableRow("0000000000000000:5198", "0A", "999"), LoopbackAddress::Ipv6,
         std::nullopt},
        // 127.0.0.1 as IPv6 sockets hold it, asked after a bind of 127.0.0.1 failed.
        {"every IPv6 address, maybe dual-stack", tableRow((any + ":5198").c_str(), "0A", "1001"),
         LoopbackAddress::Ipv4ThroughIpv6, 1001},
        {"127.0.0.1 mapped into IPv6", tableRow((mappedLoopback + ":5198").c_str(), "0A", "1002"),
         LoopbackAddress::Ipv4ThroughIpv6, 1002},
        {"[::1] alone keeps no IPv4 port", tableRow((loopback + ":5198").c_str(), "0A", "1003"),
         LoopbackAddress::Ipv4ThroughIpv6, std::nullopt},
    };
    for (const Case& test : cases) {
        const auto row =
            rowHoldingLoopbackPort(ProcPortHolderLookup::parseTcpTable(kHeading + test.table), 20888, test.address);
        EXPECT_EQ(row ? std::optional<std::uint64_t>(row->inode) : std::nullopt, test.inode) << test.name;
    }
}

// A miniature proc tree in a temporary folder holds net/tcp with one listener of inode 4711, plus
// two process folders. The lookup must match that inode to the fd link of process 4242 and return
// the name read from its comm.
TEST(PortHolderTest, FindsTheOwnerInAFakeProcTree)
{
    TemporaryFolder proc;
    std::filesystem::create_directories(proc.path() / "net");
    std::ofstream(proc.path() / "net" / "tcp") << kHeading << tableRow("0100007F:5198", "0A", "4711");
    // The comm file ends in a newline that the lookup must drop, since "nginx" is expected. The fd
    // entry is a dangling symlink, which create_symlink allows, so the lookup has to read the
    // link's text rather than follow it.
    const auto process = [&](const char* pid, const char* comm, const char* socket) {
        std::filesystem::create_directories(proc.path() / pid / "fd");
        std::ofstream(proc.path() / pid / "comm") << comm << "\n";
        std::filesystem::create_symlink(socket, proc.path() / pid / "fd" / "3");
    };
    process("100", "bash", "socket:[1]");
    process("4242", "nginx", "socket:[4711]");
    std::filesystem::create_directories(proc.path() / "self");  // not a process number

    ProcPortHolderLookup lookup(proc.path());
    const std::optional<PortHolder> holder = lookup.holderOf(20888);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->program, "nginx");
    EXPECT_EQ(holder->pid, 4242u);
    // Port 20889 has no row in the table, so no holder is found.
    EXPECT_FALSE(lookup.holderOf(20889));
    // A root without net/tcp yields no holder instead of an error.
    EXPECT_FALSE(ProcPortHolderLookup(proc.path() / "missing").holderOf(20888));
}

// A real listener of this process, on 127.0.0.1 and on [::1] (where the host has an IPv6 loopback):
// found in its own family's table and not in the other's.
TEST(PortHolderTest, FindsThisVeryProcessOnTheRealSystem)
{
    // The address to bind, the family whose table must show it, and the other family whose table
    // must not.
    struct Case {
        const char* name;
        asio::ip::address address;
        LoopbackAddress family;
        LoopbackAddress otherFamily;
    };
    const Case cases[] = {
        {"127.0.0.1", asio::ip::address_v4::loopback(), LoopbackAddress::Ipv4, LoopbackAddress::Ipv6},
        {"[::1]", asio::ip::address_v6::loopback(), LoopbackAddress::Ipv6, LoopbackAddress::Ipv4},
    };
    asio::io_context io;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each iteration owns its acceptor, which closes when the iteration ends.
        asio::ip::tcp::acceptor listener(io);
        // Port 0 lets the system pick a free port, which is read back from local_endpoint once the
        // socket listens.
        const asio::ip::tcp::endpoint endpoint(test.address, 0);
        asio::error_code error;
        listener.open(endpoint.protocol(), error);
        // The IPv6-only option must be set before the bind. It keeps the [::1] socket a plain IPv6
        // one, so the Ipv4 lookup below must miss it.
        if (!error && test.address.is_v6())
            listener.set_option(asio::ip::v6_only(true), error);
        if (!error)
            listener.bind(endpoint, error);
        if (!error)
            listener.listen(asio::socket_base::max_listen_connections, error);
        // Only the IPv6 case may skip; an error in the IPv4 case fails at the next assertion.
        if (error && test.address.is_v6())
            GTEST_SKIP() << "no IPv6 loopback here: " << error.message();  // the IPv4 case has run
        ASSERT_FALSE(error) << error.message();
        const std::uint16_t port = listener.local_endpoint().port();

        // A lookup built without a root must find this process in the system's own table.
        const std::optional<PortHolder> holder = ProcPortHolderLookup().holderOf(port, test.family);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->pid, static_cast<std::uint32_t>(::getpid()));
        // currentProcessId must agree with getpid.
        EXPECT_EQ(holder->pid, currentProcessId());
        EXPECT_FALSE(holder->program.empty());
        EXPECT_FALSE(ProcPortHolderLookup().holderOf(port, test.otherFamily));
    }
}

// With a holder, the program and process number go into the message; without one, only the port.
// The reserved-port message is checked only by its start, since rfind(..., 0) == 0 holds just for
// a prefix.
TEST(PortHolderTest, Messages)
{
    EXPECT_EQ(portTakenMessage(20888, PortHolder{"nginx", 4242}), "本地端口20888已被占用（nginx，进程号 4242）");
    EXPECT_EQ(portTakenMessage(20888, std::nullopt), "本地端口20888已被占用");
    EXPECT_EQ(ipv6PortTakenMessage(20888, PortHolder{"nginx", 4242}),
              "IPv6回环地址 [::1]:20888 已被占用（nginx，进程号 4242），本地代理只在 127.0.0.1:20888 上监听");
    EXPECT_EQ(portReservedMessage(20888).rfind("本地端口20888被系统保留，无法使用", 0), 0u);
}

}  // namespace
}  // namespace tavonix::bridge::testing
