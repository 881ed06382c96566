// Naming the program that holds the local port: the TCP table, the pick among its rows, the owner by
// its descriptors, and the message.
#include "proc_port_holder_lookup.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <unistd.h>

#include <fstream>

namespace tavonix::bridge::testing {
namespace {

constexpr const char* kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string tableRow(const char* local, const char* state, const char* inode)
{
    return std::string("   0: ") + local + " 00000000:0000 " + state
           + " 00000000:00000000 00:00000000 00000000  1000 0 " + inode + " 1 0000000000000000 100 0 0 10 0\n";
}

TEST(PortHolderTest, PicksTheRowThatKeepsLoopbackFromUs)
{
    // 20888 is 5198 in hex; 127.0.0.1 is printed 0100007F, 127.0.0.2 0200007F, any address 00000000.
    struct Case {
        const char* name;
        std::string table;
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
        const auto row = rowHoldingLoopbackPort(ProcPortHolderLookup::parseTcpTable(kHeading + test.table), 20888);
        EXPECT_EQ(row ? std::optional<std::uint64_t>(row->inode) : std::nullopt, test.inode) << test.name;
    }
}

TEST(PortHolderTest, FindsTheOwnerInAFakeProcTree)
{
    TemporaryFolder proc;
    std::filesystem::create_directories(proc.path() / "net");
    std::ofstream(proc.path() / "net" / "tcp") << kHeading << tableRow("0100007F:5198", "0A", "4711");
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
    EXPECT_FALSE(lookup.holderOf(20889));
    EXPECT_FALSE(ProcPortHolderLookup(proc.path() / "missing").holderOf(20888));
}

TEST(PortHolderTest, FindsThisVeryProcessOnTheRealSystem)
{
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::optional<PortHolder> holder = ProcPortHolderLookup().holderOf(listener.local_endpoint().port());
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(holder->pid, currentProcessId());
    EXPECT_FALSE(holder->program.empty());
}

TEST(PortHolderTest, Messages)
{
    EXPECT_EQ(portTakenMessage(20888, PortHolder{"nginx", 4242}), "本地端口20888已被占用（nginx，进程号 4242）");
    EXPECT_EQ(portTakenMessage(20888, std::nullopt), "本地端口20888已被占用");
    EXPECT_EQ(portReservedMessage(20888).rfind("本地端口20888被系统保留，无法使用", 0), 0u);
}

}  // namespace
}  // namespace tavonix::bridge::testing
