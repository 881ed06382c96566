/*
 * Drives the VPN method channel through a `BridgeHarness`, calling methods by name and checking
 * the reply, the log lines and the ordered system commands the harness journal captures. The
 * journal holds proxy-config for the desktop proxy and resolvectl for DNS on eth0. A connect
 * starts the local proxy, applies the system proxy (PAC or global), then DNS; `stopVpn` reverts
 * DNS, then the proxy setting, then stops the proxy, while teardown stops the proxy first. Failed
 * steps roll back what came before, but flags such as `pacApplied` and `resetDue` can stay set so
 * a later stop or teardown resets again. Further fixtures cover port holders, elevation through a
 * consent prompt, the GUI event loop and the real GSettings schema.
 */
#include "bridge/dns/command_dns_changer.h"
#include "bridge/system_proxy/gsettings_proxy_config.h"
#include "bridge/system_proxy/pac_urls.h"
#include "bridge_harness.h"
#include "fake_process_elevation.h"
#include "gsettings_sandbox.h"
#include "tests/support/loopback.h"

#include <QThread>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace tavonix::bridge::testing {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;
using Kind = MethodReply::Kind;
using Commands = std::vector<std::vector<std::string>>;

// These are valid `startVpn` arguments, which later tests alter one key at a time through `with`
// and `without`.
EncodableMap connectArguments()
{
    return {{"proxyHost", "127.0.0.1"}, {"proxyPort", 3128}, {"username", "alice"},    {"password", "secret"},
            {"dnsServer", "1.1.1.1"},   {"dnsPort", 53},     {"serverTitle", "东京 1"}};
}

// Takes the map by value and returns the copy with key set or replaced, so the caller's map stays
// untouched and calls can be nested.
EncodableMap with(EncodableMap arguments, const std::string& key, EncodableValue value)
{
    arguments[EncodableValue(key)] = std::move(value);
    return arguments;
}

// Returns a copy lacking key; erasing an absent key just returns an equal copy.
EncodableMap without(EncodableMap arguments, const std::string& key)
{
    arguments.erase(EncodableValue(key));
    return arguments;
}

void expectValue(const MethodReply& reply, const EncodableValue& expected)
{
    EXPECT_EQ(reply.kind, Kind::Success);
    EXPECT_TRUE(reply.value == expected);
}

// Malformed calls answer an `INVALID_ARGUMENTS` error with null details, while well-formed but
// unusable values in most methods answer false instead.
void expectInvalidArguments(const MethodReply& reply, const std::string& message)
{
    EXPECT_EQ(reply.kind, Kind::Error);
    EXPECT_EQ(reply.code, "INVALID_ARGUMENTS");
    EXPECT_EQ(reply.message, message);
    EXPECT_TRUE(reply.details.isNull());
}

// This is what `getCurrentServer` answers before a start and after a stop or a failed start.
const EncodableValue kUnconnectedServer = EncodableMap{{"host", "未连接"}, {"port", 0}, {"title", "未连接"}};

class VpnChannelTest : public ::testing::Test {
protected:
    BridgeHarness bridge;
    // Expected journal commands: PAC mode pointing at the routing PAC URL, and direct, meaning no
    // proxy.
    const std::vector<std::string> routePac{"proxy-config", "auto", routePacUrl()};
    const std::vector<std::string> direct{"proxy-config", "none"};
};

TEST_F(VpnChannelTest, StartVpnConnectsAndStopVpnUndoesInReverseOrder)
{
    // The whole connect in one call: the local proxy must start before any system command, then
    // PAC, then DNS on eth0.
    expectValue(bridge.vpnCall("startVpn", connectArguments()), true);

    EXPECT_EQ(bridge.journal->taken(), (Commands{routePac, {"resolvectl", "dns", "eth0", "1.1.1.1"}}));
    expectValue(bridge.vpnCall("isVpnConnected"), true);
    expectValue(bridge.vpnCall("isProxyServerRunning"), true);
    expectValue(bridge.vpnCall("getActiveConnectionCount"), 1);
    expectValue(bridge.vpnCall("getCurrentServer"),
                EncodableMap{{"host", "127.0.0.1"}, {"port", 3128}, {"title", "东京 1"}});
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "收到VPN通道调用: startVpn"));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "启动VPN连接到: 127.0.0.1:3128"));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "正在设置PAC: " + routePacUrl()));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "系统PAC设置成功"));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "系统DNS设置成功: 1.1.1.1"));

    bridge.journal->clear();
    expectValue(bridge.vpnCall("stopVpn"), true);

    // DNS first, then the proxy configuration, both while the local proxy still runs; then the proxy.
    const std::vector<SystemJournal::Entry> steps = bridge.journal->entries();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].command, (std::vector<std::string>{"resolvectl", "revert", "eth0"}));
    EXPECT_EQ(steps[1].command, direct);
    // The journal records for each command whether the local proxy was running, so this shows both
    // settings were restored before the listener went away.
    EXPECT_TRUE(steps[0].proxyRunning && steps[1].proxyRunning);
    expectValue(bridge.vpnCall("isProxyServerRunning"), false);
    expectValue(bridge.vpnCall("isVpnConnected"), false);
    expectValue(bridge.vpnCall("getActiveConnectionCount"), 0);
    expectValue(bridge.vpnCall("getCurrentServer"), kUnconnectedServer);
    // Both flags are cleared here because both resets succeeded; in the failed-DNS test they stay
    // set.
    EXPECT_FALSE(bridge.vpn().pacApplied());
    EXPECT_FALSE(bridge.vpn().dnsChange().resetDue);
}

// Moving to another server keeps the listener and every system setting; only the upstream changes.
TEST_F(VpnChannelTest, SwitchServerKeepsTheListenerAndTheSystemSettings)
{
    // With no connection, `switchServer` answers false rather than starting one.
    expectValue(bridge.vpnCall("switchServer", connectArguments()), false);  // nothing runs yet
    expectValue(bridge.vpnCall("startVpn", connectArguments()), true);
    // The bound port is captured to show that the switch reuses the same listener instead of
    // binding again.
    const std::uint16_t listening = bridge.vpn().localProxy()->boundPort();
    bridge.journal->clear();

    EncodableMap other = with(with(connectArguments(), "proxyHost", "127.0.0.2"), "serverTitle", "大阪 2");
    expectValue(bridge.vpnCall("switchServer", other), true);
    EXPECT_TRUE(bridge.journal->taken().empty());
    EXPECT_EQ(bridge.vpn().localProxy()->boundPort(), listening);
    expectValue(bridge.vpnCall("isVpnConnected"), true);
    expectValue(bridge.vpnCall("getCurrentServer"),
                EncodableMap{{"host", "127.0.0.2"}, {"port", 3128}, {"title", "大阪 2"}});
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "切换服务器到: 127.0.0.2:3128"));

    // Unlike `startVpn`, which answers false for a missing host, `switchServer` rejects null
    // arguments, a missing host and a port above 65535 as argument errors, and the server switched
    // to stays current.
    for (const EncodableValue& invalid : {EncodableValue(), EncodableValue(without(other, "proxyHost")),
                                          EncodableValue(with(other, "proxyPort", 70000))})
        expectInvalidArguments(bridge.vpnCall("switchServer", invalid), "缺少必要参数");
    expectValue(bridge.vpnCall("getCurrentServer"),
                EncodableMap{{"host", "127.0.0.2"}, {"port", 3128}, {"title", "大阪 2"}});
}

// Another program's IPv6 listener, in a child process of the test's own that holds it until it is ended
// by its pid: on [::1] alone, or on every address with IPv4 as well (IPV6_V6ONLY off, as many servers
// listen). Port 0 where the host has no IPv6.
class Ipv6PortHolder {
public:
    enum class Bound { Loopback, EveryAddressDualStack };

    // A pipe carries the bound port from child to parent, and the parent blocks on the read until
    // the child has bound and listened, so the port is taken when the constructor returns. A
    // failed pipe, fork or read leaves port 0, which the tests treat as no IPv6.
    explicit Ipv6PortHolder(Bound bound)
    {
        int channel[2];
        if (::pipe(channel) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0)
            holdAndReport(channel[1], bound);  // does not return
        ::close(channel[1]);
        if (pid_ > 0 && ::read(channel[0], &port_, sizeof port_) != sizeof port_)
            port_ = 0;
        ::close(channel[0]);
    }
    ~Ipv6PortHolder()
    {
        // Reaping with `waitpid` after `SIGKILL` leaves no zombie; nothing is done when no child
        // was forked.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Ipv6PortHolder(const Ipv6PortHolder&) = delete;
    Ipv6PortHolder& operator=(const Ipv6PortHolder&) = delete;

    std::uint16_t port() const { return port_; }
    // The tests expect the bridge to report this pid as the holder.
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

private:
    // In the child: only system calls, as after a fork of a program with threads.
    [[noreturn]] static void holdAndReport(int channel, Bound bound)
    {
        std::uint16_t port = 0;
        const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
        const int only = bound == Bound::Loopback ? 1 : 0;
        // The value-initialised `sin6_port` of 0 asks the kernel to choose a port, which
        // `getsockname` then reads back into the same address.
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = bound == Bound::Loopback ? in6addr_loopback : in6addr_any;
        socklen_t length = sizeof address;
        if (listener >= 0 && ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) == 0
            && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(listener, 1) == 0
            && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin6_port);
        // A child that could not bind still writes 0 before exiting, so the parent reads 0 and the
        // test skips instead of waiting.
        if (::write(channel, &port, sizeof port) != sizeof port || port == 0)
            ::_exit(1);
        // Pausing keeps the socket open until the parent's `SIGKILL`.
        for (;;)
            ::pause();
    }

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// The holder is a fork of this process, so it carries the same command name, and the bridge's
// message is expected to contain it.
std::string programNameOfThisProcess()
{
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Another program holds the local port: the connect fails naming it, before anything of the system
// is touched.
TEST_F(VpnChannelTest, ATakenLocalPortIsNamedAndTheSystemLeftAlone)
{
    // A lookup that always names the same holder, so the message can be checked exactly; the port
    // itself is free, so the refusal comes from the lookup's answer alone.
    class FixedHolder : public PortHolderLookup {
    public:
        using PortHolderLookup::holderOf;
        std::optional<PortHolder> holderOf(std::uint16_t, LoopbackAddress) override
        {
            return PortHolder{"nginx", 4242};
        }
    };
    bridge.vpn().setPortHolderLookup(std::make_unique<FixedHolder>());
    bridge.vpn().options().localProxyPort = tavonix::testing::unusedPort();
    const MethodReply reply = bridge.vpnCall("startVpn", connectArguments());
    const std::string message =
        "本地端口" + std::to_string(bridge.vpn().options().localProxyPort) + "已被占用（nginx，进程号 4242）";
    EXPECT_EQ(reply.kind, Kind::Error);
    EXPECT_EQ(reply.code, "PORT_IN_USE");
    EXPECT_EQ(reply.message, message);
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, message));
    // No journal entry shows that the port check precedes every system change.
    EXPECT_TRUE(bridge.journal->taken().empty());
    expectValue(bridge.vpnCall("isProxyServerRunning"), false);
    expectValue(bridge.vpnCall("isVpnConnected"), false);
}

// Another program holds [::1] on the local port while 127.0.0.1 is free: the connect goes on with the
// proxy on 127.0.0.1 alone, and the log names the program that keeps [::1] from it.
TEST_F(VpnChannelTest, ATakenIpv6LoopbackIsNamedWhileTheConnectGoesOn)
{
    const Ipv6PortHolder other(Ipv6PortHolder::Bound::Loopback);
    if (other.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    bridge.vpn().options().localProxyPort = other.port();

    expectValue(bridge.vpnCall("startVpn", connectArguments()), true);
    expectValue(bridge.vpnCall("isProxyServerRunning"), true);
    EXPECT_EQ(bridge.vpn().localProxy()->boundPort(), other.port());
    const std::string message = "IPv6回环地址 [::1]:" + std::to_string(other.port()) + " 已被占用（"
                                + programNameOfThisProcess() + "，进程号 " + std::to_string(other.pid())
                                + "），本地代理只在 127.0.0.1:" + std::to_string(other.port()) + " 上监听";
    // The streamed message prints the exact expected text if the check fails.
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, message)) << message;
    expectValue(bridge.vpnCall("stopVpn"), true);
}

// A program listening on every IPv6 address without IPV6_V6ONLY holds 127.0.0.1 too, and shows only in
// the IPv6 table: the start fails naming it, as for a holder of 127.0.0.1 itself.
TEST_F(VpnChannelTest, ADualStackHolderOfThePortIsNamed)
{
    const Ipv6PortHolder other(Ipv6PortHolder::Bound::EveryAddressDualStack);
    if (other.port() == 0)
        GTEST_SKIP() << "no IPv6 here";
    bridge.vpn().options().localProxyPort = other.port();

    const MethodReply reply = bridge.vpnCall("startVpn", connectArguments());
    const std::string message = "本地端口" + std::to_string(other.port()) + "已被占用（" + programNameOfThisProcess()
                                + "，进程号 " + std::to_string(other.pid()) + "）";
    EXPECT_EQ(reply.kind, Kind::Error);
    EXPECT_EQ(reply.code, "PORT_IN_USE");
    EXPECT_EQ(reply.message, message);
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, message));
    EXPECT_TRUE(bridge.journal->taken().empty());
    expectValue(bridge.vpnCall("isVpnConnected"), false);
}

TEST_F(VpnChannelTest, InvalidConnectionArgumentsChangeNothing)
{
    struct Case {
        const char* name;
        EncodableValue arguments;
        std::optional<std::string> error;  // else: false with "代理服务器配置无效"
    };
    // A non-map or null argument is a malformed call, while a missing, empty or mistyped host, or
    // a port outside 1..65535, is an invalid configuration. The 64-bit case is 4294967296 + 3128,
    // whose low 32 bits equal 3128, so a truncating conversion would wrongly accept it.
    const std::vector<Case> cases{
        {"not a map", EncodableValue("127.0.0.1"), "缺少必要参数"},
        {"null", EncodableValue(), "缺少必要参数"},
        {"no host", without(connectArguments(), "proxyHost"), std::nullopt},
        {"empty host", with(connectArguments(), "proxyHost", ""), std::nullopt},
        {"host not a string", with(connectArguments(), "proxyHost", 127), std::nullopt},
        {"port 0", with(connectArguments(), "proxyPort", 0), std::nullopt},
        {"negative port", with(connectArguments(), "proxyPort", -1), std::nullopt},
        {"64-bit port", with(connectArguments(), "proxyPort", std::int64_t{4'294'967'296} + 3128), std::nullopt},
        {"port as text", with(connectArguments(), "proxyPort", "3128"), std::nullopt},
        {"port beyond 65535", with(connectArguments(), "proxyPort", 65536 + 3128), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log for each case leaves the Error list holding only this case's line.
        bridge.log.clear();
        const MethodReply reply = bridge.vpnCall("startVpn", c.arguments);
        if (c.error) {
            expectInvalidArguments(reply, *c.error);
        } else {
            expectValue(reply, false);
            EXPECT_EQ(bridge.log.texts(LogLevel::Error), std::vector<std::string>{"代理服务器配置无效"});
        }
    }
    // Checked once after all cases: none of them may have issued a command.
    EXPECT_TRUE(bridge.journal->taken().empty());
    expectValue(bridge.vpnCall("isProxyServerRunning"), false);
    expectValue(bridge.vpnCall("isVpnConnected"), false);
}

TEST_F(VpnChannelTest, RefusedPacStopsTheProxyAndLeavesDnsAlone)
{
    // The journal command carrying this word fails but is still recorded, as the taken list below
    // shows; here it is the PAC "auto" command.
    bridge.journal->fail("auto");
    expectValue(bridge.vpnCall("startVpn", connectArguments()), false);

    // Only the PAC attempt appears: no DNS follows and no direct reset, since the PAC never
    // applied.
    EXPECT_EQ(bridge.journal->taken(), (Commands{routePac}));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, "设置系统PAC失败"));
    expectValue(bridge.vpnCall("isProxyServerRunning"), false);
    expectValue(bridge.vpnCall("isVpnConnected"), false);
    EXPECT_FALSE(bridge.vpn().pacApplied());
}

TEST_F(VpnChannelTest, FailedDnsRollsBackPacAndProxyButKeepsTheResetDue)
{
    // Here the DNS command on eth0 fails.
    bridge.journal->fail("eth0");
    expectValue(bridge.vpnCall("startVpn", connectArguments()), false);

    // The failed DNS step is followed by a reset to direct but no DNS revert.
    EXPECT_EQ(bridge.journal->taken(), (Commands{routePac, {"resolvectl", "dns", "eth0", "1.1.1.1"}, direct}));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, "设置系统DNS失败"));
    expectValue(bridge.vpnCall("isProxyServerRunning"), false);
    expectValue(bridge.vpnCall("isVpnConnected"), false);
    EXPECT_TRUE(bridge.vpn().pacApplied());  // the next stop or the teardown resets again
    EXPECT_TRUE(bridge.vpn().dnsChange().resetDue);
    expectValue(bridge.vpnCall("getCurrentServer"), kUnconnectedServer);
}

TEST_F(VpnChannelTest, EmptyDnsServerLeavesTheAdaptersAlone)
{
    // An empty `dnsServer` skips DNS entirely, so the stop has no revert to issue either.
    expectValue(bridge.vpnCall("startVpn", with(connectArguments(), "dnsServer", "")), true);
    EXPECT_EQ(bridge.journal->taken(), (Commands{routePac}));

    bridge.journal->clear();
    expectValue(bridge.vpnCall("stopVpn"), true);
    EXPECT_EQ(bridge.journal->taken(), (Commands{direct}));
}

TEST_F(VpnChannelTest, MissingTitleIsStoredAsUnnamedServer)
{
    expectValue(bridge.vpnCall("getCurrentServer"), kUnconnectedServer);
    expectValue(bridge.vpnCall("startVpn", without(connectArguments(), "serverTitle")), true);
    expectValue(bridge.vpnCall("getCurrentServer"),
                EncodableMap{{"host", "127.0.0.1"}, {"port", 3128}, {"title", "未命名服务器"}});
}

TEST_F(VpnChannelTest, TakenLocalPortFailsWithoutTouchingTheSystem)
{
    // A real listener on the port; unlike the holder cases, the start answers false with a generic
    // start-failure log instead of a `PORT_IN_USE` error.
    tavonix::testing::ScriptedPeer occupant([](tavonix::testing::Socket&) {});
    bridge.vpn().options().localProxyPort = occupant.port();

    expectValue(bridge.vpnCall("startVpn", connectArguments()), false);
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, "启动代理服务器失败"));
    EXPECT_TRUE(bridge.journal->taken().empty());
    expectValue(bridge.vpnCall("isVpnConnected"), false);
}

TEST_F(VpnChannelTest, SecondStartFailsAndLeavesTheRunningConnectionAsItWas)
{
    expectValue(bridge.vpnCall("startVpn", connectArguments()), true);
    bridge.journal->clear();
    // The second start issues no command and answers false, and afterwards `isVpnConnected` reads
    // false while the proxy keeps running. The stop still reverts the DNS and PAC of the first
    // start.
    expectValue(bridge.vpnCall("startVpn", connectArguments()), false);

    EXPECT_TRUE(bridge.journal->taken().empty());
    expectValue(bridge.vpnCall("isVpnConnected"), false);
    expectValue(bridge.vpnCall("isProxyServerRunning"), true);
    expectValue(bridge.vpnCall("stopVpn"), true);
    EXPECT_EQ(bridge.journal->taken(), (Commands{{"resolvectl", "revert", "eth0"}, direct}));
}

TEST_F(VpnChannelTest, StopWithoutStartChangesNothing)
{
    // A stop with nothing applied still answers true and logs the stop, but issues no command.
    expectValue(bridge.vpnCall("stopVpn"), true);
    EXPECT_TRUE(bridge.journal->taken().empty());
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "停止VPN连接"));
}

TEST_F(VpnChannelTest, TcpConnectionLogThroughTheChannel)
{
    expectValue(bridge.vpnCall("recordTcpConnection",
                               EncodableMap{{"sourcePort", 50000}, {"destIp", "93.184.216.34"}, {"destPort", 443}}),
                false);
    // `destPort` 0 or a missing `destIp` gets the target message; a non-map argument gets the
    // missing-arguments message.
    expectInvalidArguments(bridge.vpnCall("recordTcpConnection", EncodableMap{{"destIp", "1.1.1.1"}, {"destPort", 0}}),
                           "无效的目标IP地址或端口");
    expectInvalidArguments(bridge.vpnCall("recordTcpConnection", EncodableMap{{"destPort", 80}}),
                           "无效的目标IP地址或端口");
    expectInvalidArguments(bridge.vpnCall("recordTcpConnection", EncodableList{}), "缺少必要参数");

    const MethodReply list = bridge.vpnCall("getTcpConnections");
    ASSERT_EQ(list.kind, Kind::Success);
    const auto& records = std::get<EncodableList>(list.value);
    ASSERT_EQ(records.size(), 1u);
    const auto& record = std::get<EncodableMap>(records[0]);
    EXPECT_TRUE(record.at("sourceIp") == EncodableValue("127.0.0.1"));
    EXPECT_TRUE(record.at("sourcePort") == EncodableValue(50000));
    EXPECT_TRUE(record.at("destIp") == EncodableValue("93.184.216.34"));
    EXPECT_TRUE(record.at("destPort") == EncodableValue(443));
    EXPECT_TRUE(record.at("isRouted") == EncodableValue(false));
    // 19 characters is the "YYYY-MM-DD HH:MM:SS" form.
    EXPECT_EQ(std::get<std::string>(record.at("timestamp")).size(), 19u);
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "记录TCP连接: 127.0.0.1:50000 -> 93.184.216.34:443 (路由: 否)"));

    expectValue(bridge.vpnCall("clearTcpConnections"), true);
    expectValue(bridge.vpnCall("getTcpConnections"), EncodableList{});
}

TEST_F(VpnChannelTest, LowerLevelMethodsChangeOnlyTheirOwnPart)
{
    // `startProxyServer` only starts the local proxy: it accepts `proxyPort` 0 and issues no
    // system command.
    expectValue(bridge.vpnCall("startProxyServer",
                               EncodableMap{{"proxyPort", 0}, {"proxyHost", "127.0.0.1"}, {"proxyTargetPort", 3128}}),
                true);
    expectValue(bridge.vpnCall("isProxyServerRunning"), true);
    expectValue(bridge.vpnCall("isVpnConnected"), false);
    EXPECT_TRUE(bridge.journal->taken().empty());
    // A missing `proxyTargetPort` answers false with the invalid-target log.
    expectValue(bridge.vpnCall("startProxyServer", EncodableMap{{"proxyHost", "127.0.0.1"}}), false);
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, "启动代理服务器失败: 无效的目标主机或端口"));

    expectValue(bridge.vpnCall("stopProxyServer"), true);
    expectValue(bridge.vpnCall("isProxyServerRunning"), false);
    // Stopping the proxy server points the system at the alternate PAC URL rather than direct, and
    // `pacApplied` stays true.
    EXPECT_EQ(bridge.journal->taken(), (Commands{{"proxy-config", "auto", alternatePacUrl()}}));
    EXPECT_TRUE(bridge.vpn().pacApplied());

    bridge.journal->clear();
    expectValue(bridge.vpnCall("resetSystemPAC"), true);
    EXPECT_TRUE(bridge.vpn().pacApplied());
    expectInvalidArguments(bridge.vpnCall("setSystemDNS", EncodableMap{}), "无效的DNS服务器地址");
    expectInvalidArguments(bridge.vpnCall("setSystemDNS", "8.8.8.8"), "缺少必要参数");
    // A host name is not accepted as a DNS server: the call answers false with no command, whereas
    // a missing key is an argument error.
    expectValue(bridge.vpnCall("setSystemDNS", EncodableMap{{"dnsServer", "dns.google"}}), false);
    expectValue(bridge.vpnCall("setSystemDNS", EncodableMap{{"dnsServer", "8.8.8.8"}}), true);
    expectValue(bridge.vpnCall("resetSystemDNS"), true);
    // The second reset issues no command, so only one revert appears, yet it still answers true.
    expectValue(bridge.vpnCall("resetSystemDNS"), true);
    EXPECT_EQ(bridge.journal->taken(),
              (Commands{direct, {"resolvectl", "dns", "eth0", "8.8.8.8"}, {"resolvectl", "revert", "eth0"}}));
    expectValue(bridge.vpnCall("isVpnConnected"), false);
}

TEST_F(VpnChannelTest, StopProxyServerAnswersTrueEvenWhenThePacIsRefused)
{
    bridge.journal->fail("auto");
    // Even with the PAC command refused, `stopProxyServer` answers true; `pacApplied` is false
    // because the alternate PAC never applied.
    expectValue(bridge.vpnCall("stopProxyServer"), true);
    EXPECT_FALSE(bridge.vpn().pacApplied());
}

TEST_F(VpnChannelTest, UnknownMethodsAreNotImplementedAfterTheLogLine)
{
    // The method names are case-sensitive, so "StartVpn" is unknown, and the empty name is handled
    // like any other unknown one.
    for (const char* method : {"StartVpn", "connect", ""}) {
        EXPECT_EQ(bridge.vpnCall(method, connectArguments()).kind, Kind::NotImplemented) << method;
        EXPECT_TRUE(bridge.log.contains(LogLevel::Info, std::string("收到VPN通道调用: ") + method));
    }
    EXPECT_TRUE(bridge.journal->taken().empty());
}

TEST_F(VpnChannelTest, TeardownUndoesAConnectionAndDestroysTheProxy)
{
    expectValue(bridge.vpnCall("startVpn", connectArguments()), true);
    bridge.journal->clear();
    // `shutdownBridge` runs on the platform thread, and the blocking connection holds the test
    // until it returns.
    QMetaObject::invokeMethod(
        bridge.platformContext, [&] { shutdownBridge(*bridge.channels); }, Qt::BlockingQueuedConnection);

    const std::vector<SystemJournal::Entry> steps = bridge.journal->entries();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].command, direct);  // teardown: proxy first, then PAC, then DNS
    EXPECT_EQ(steps[1].command, (std::vector<std::string>{"resolvectl", "revert", "eth0"}));
    // Unlike `stopVpn`, teardown stops the proxy before it resets the system proxy.
    EXPECT_FALSE(steps[0].proxyRunning);
    EXPECT_EQ(bridge.vpn().localProxy(), nullptr);
}

// ---- proxy mode ----

class ProxyModeTest : public VpnChannelTest {
protected:
    std::vector<std::string> global() const
    {
        // The manual-proxy command names the proxy's actual bound port, so it can only be built
        // while a proxy exists.
        return {"proxy-config", "manual", "127.0.0.1:" + std::to_string(bridge.vpn().localProxy()->boundPort())};
    }
    static EncodableMap mode(const char* name) { return EncodableMap{{"proxyMode", name}}; }
};

// Global mode makes the local proxy the system's one proxy server; a switch while connected applies
// at once, and the stop resets it as it resets the PAC.
TEST_F(ProxyModeTest, GlobalAtConnectAndSwitchesWhileConnected)
{
    expectValue(bridge.vpnCall("startVpn", with(connectArguments(), "proxyMode", "global")), true);
    EXPECT_EQ(bridge.journal->taken(), (Commands{global(), {"resolvectl", "dns", "eth0", "1.1.1.1"}}));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "正在设置全局代理: " + global()[2]));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "系统全局代理设置成功"));
    EXPECT_FALSE(bridge.log.contains(LogLevel::Info, "系统PAC设置成功"));
    EXPECT_TRUE(bridge.vpn().globalProxyApplied());
    EXPECT_FALSE(bridge.vpn().pacApplied());

    struct Switch {
        const char* mode;
        std::vector<std::string> change;
        bool pacApplied;
    };
    // Each switch while connected issues exactly one command, and `pacApplied` and
    // `globalProxyApplied` stay opposite.
    for (const Switch& step : {Switch{"pac", routePac, true}, Switch{"global", global(), false}}) {
        SCOPED_TRACE(step.mode);
        bridge.journal->clear();
        expectValue(bridge.vpnCall("setProxyMode", mode(step.mode)), true);
        EXPECT_EQ(bridge.journal->taken(), (Commands{step.change}));
        EXPECT_EQ(bridge.vpn().pacApplied(), step.pacApplied);
        EXPECT_EQ(bridge.vpn().globalProxyApplied(), !step.pacApplied);
        EXPECT_TRUE(bridge.log.contains(LogLevel::Info, std::string("设置代理模式: ") + step.mode));
    }
    expectValue(bridge.vpnCall("isVpnConnected"), true);

    bridge.journal->clear();
    expectValue(bridge.vpnCall("stopVpn"), true);
    EXPECT_EQ(bridge.journal->taken(), (Commands{{"resolvectl", "revert", "eth0"}, direct}));
    // `systemProxyApplied` covers both PAC and global, so one flag shows neither was left in
    // place.
    EXPECT_FALSE(bridge.vpn().systemProxyApplied());
}

// Without a connection the mode waits for the next start; a start that names no mode (or an unknown
// one) keeps the last one; the teardown resets global mode too.
TEST_F(ProxyModeTest, WithoutAConnectionTheModeWaitsForTheNextStart)
{
    // Set while disconnected, the mode is only remembered and issues no command.
    expectValue(bridge.vpnCall("setProxyMode", mode("global")), true);
    EXPECT_TRUE(bridge.journal->taken().empty());
    expectValue(bridge.vpnCall("startVpn", with(connectArguments(), "dnsServer", "")), true);
    EXPECT_EQ(bridge.journal->taken(), (Commands{global()}));
    expectValue(bridge.vpnCall("stopVpn"), true);

    bridge.journal->clear();
    expectValue(bridge.vpnCall("startVpn", with(with(connectArguments(), "dnsServer", ""), "proxyMode", "pac")), true);
    expectValue(bridge.vpnCall("stopVpn"), true);
    // A non-string `proxyMode` at start is ignored, so the pac chosen by the previous start still
    // holds.
    expectValue(bridge.vpnCall("startVpn", with(with(connectArguments(), "dnsServer", ""), "proxyMode", 1)), true);
    EXPECT_EQ(bridge.journal->taken(), (Commands{routePac, direct, routePac}));

    bridge.journal->clear();
    // This start is still connected, so global is applied at once.
    expectValue(bridge.vpnCall("setProxyMode", mode("global")), true);
    // Built before the teardown because `global()` reads the proxy's bound port and the teardown
    // destroys the proxy.
    const Commands globalThenDirect{global(), direct};
    QMetaObject::invokeMethod(
        bridge.platformContext, [&] { shutdownBridge(*bridge.channels); }, Qt::BlockingQueuedConnection);
    // Teardown resets global to direct; there is no DNS revert because `dnsServer` was empty.
    EXPECT_EQ(bridge.journal->taken(), globalThenDirect);
}

TEST_F(ProxyModeTest, InvalidModeArgumentsChangeNothing)
{
    struct Case {
        const char* name;
        EncodableValue arguments;
        const char* message;
    };
    const std::vector<Case> cases{
        {"not a map", EncodableValue("global"), "缺少必要参数"},
        {"no mode", EncodableMap{}, "无效的代理模式"},
        {"unknown name", mode("Global"), "无效的代理模式"},
        {"not a string", EncodableMap{{"proxyMode", 1}}, "无效的代理模式"},
    };
    expectValue(bridge.vpnCall("startVpn", connectArguments()), true);
    bridge.journal->clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectInvalidArguments(bridge.vpnCall("setProxyMode", c.arguments), c.message);
    }
    EXPECT_TRUE(bridge.journal->taken().empty());
    // A start without `proxyMode` runs in Pac mode here, and every rejected call leaves it
    // unchanged.
    EXPECT_EQ(bridge.vpn().proxyMode(), ProxyMode::Pac);
}

// A refused switch must not leave the connection without a working system proxy: the mode that
// held is applied again and stays the mode. At connect, a refused global proxy fails like the PAC.
TEST_F(ProxyModeTest, RefusedGlobalProxyKeepsOrFailsTheConnection)
{
    expectValue(bridge.vpnCall("startVpn", connectArguments()), true);
    bridge.journal->clear();
    bridge.journal->fail("manual");
    expectValue(bridge.vpnCall("setProxyMode", mode("global")), false);
    // The refused manual command is followed by the PAC being applied again.
    EXPECT_EQ(bridge.journal->taken(), (Commands{global(), routePac}));
    EXPECT_EQ(bridge.vpn().proxyMode(), ProxyMode::Pac);
    EXPECT_TRUE(bridge.vpn().pacApplied());
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, "切换代理模式失败，恢复为: pac"));
    expectValue(bridge.vpnCall("stopVpn"), true);

    bridge.journal->clear();
    expectValue(bridge.vpnCall("startVpn", with(connectArguments(), "proxyMode", "global")), false);
    // Only the refused manual command appears: neither DNS nor a direct reset follows, just as for
    // a refused PAC at connect.
    ASSERT_EQ(bridge.journal->taken().size(), 1u);
    EXPECT_EQ(bridge.journal->taken()[0][1], "manual");
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, "设置系统全局代理失败"));
    expectValue(bridge.vpnCall("isProxyServerRunning"), false);
    expectValue(bridge.vpnCall("isVpnConnected"), false);
}

// A program without administrator rights: the DNS step asks through the consent prompt.
class VpnChannelElevationTest : public ::testing::Test {
protected:
    VpnChannelElevationTest()
    {
        // The consent answer runs the DNS helper in-process, with adapters from the harness's
        // sysfs tree limited to eth0 and a changer writing into the shared journal, so elevated
        // commands appear alongside the others.
        script->consent = runsTheHelper(
            std::make_shared<SysfsAdapterSource>(bridge.log.sink(), bridge.tree.classNet(),
                                                 [] { return std::set<std::string>{"eth0"}; }),
            std::make_shared<CommandDnsChanger>(std::make_unique<RecordingCommandRunner>(bridge.journal)));
    }

    // Declared before `bridge` because members initialise in declaration order and the harness's
    // `FakeProcessElevation` takes this script.
    std::shared_ptr<ElevationScript> script = std::make_shared<ElevationScript>();
    BridgeHarness bridge{nullptr, std::make_unique<FakeProcessElevation>(script)};
    const std::vector<std::string> routePac{"proxy-config", "auto", routePacUrl()};
    const std::vector<std::string> direct{"proxy-config", "none"};
};

TEST_F(VpnChannelElevationTest, OnePromptPerConnectAndPerDisconnectRunsTheHelper)
{
    expectValue(bridge.vpnCall("startVpn", connectArguments()), true);
    EXPECT_EQ(bridge.journal->taken(), (Commands{routePac, {"resolvectl", "dns", "eth0", "1.1.1.1"}}));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "系统DNS设置成功: 1.1.1.1"));

    bridge.journal->clear();
    expectValue(bridge.vpnCall("stopVpn"), true);
    EXPECT_EQ(bridge.journal->taken(), (Commands{{"resolvectl", "revert", "eth0"}, direct}));
    // One prompt for the set and one for the reset, each with the helper arguments naming the
    // adapter.
    EXPECT_EQ(script->prompts(), (std::vector<std::vector<std::string>>{{"--dns-helper", "set", "eth0", "1.1.1.1"},
                                                                        {"--dns-helper", "reset", "eth0"}}));
}

TEST_F(VpnChannelElevationTest, ARefusedPromptConnectsWithoutDnsAndResetsNothingLater)
{
    // A null consent stands for the user declining the prompt.
    script->consent = nullptr;
    expectValue(bridge.vpnCall("startVpn", connectArguments()), true);

    EXPECT_EQ(bridge.journal->taken(), (Commands{routePac}));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "用户取消了管理员授权，未更改DNS"));
    EXPECT_FALSE(bridge.log.contains(LogLevel::Error, "设置系统DNS失败"));
    EXPECT_FALSE(bridge.log.contains(LogLevel::Info, "系统DNS设置成功: 1.1.1.1"));
    expectValue(bridge.vpnCall("isVpnConnected"), true);
    expectValue(bridge.vpnCall("isProxyServerRunning"), true);
    // With no reset owed, the stop issues no DNS revert and does not prompt again.
    EXPECT_FALSE(bridge.vpn().dnsChange().resetDue);

    bridge.journal->clear();
    expectValue(bridge.vpnCall("stopVpn"), true);
    EXPECT_EQ(bridge.journal->taken(), (Commands{direct}));
    EXPECT_EQ(script->prompts().size(), 1u) << "the disconnect must not ask again";
}

TEST_F(VpnChannelElevationTest, AnElevatedRunThatFailsRollsTheConnectBack)
{
    script->consent = [](const std::vector<std::string>&) {
        // A Failed outcome carrying an error code is a failed run, not a decline, so the connect
        // is rolled back.
        return ProcessElevation::Run{ProcessElevation::Run::Outcome::Failed, 0, 5};
    };
    expectValue(bridge.vpnCall("startVpn", connectArguments()), false);
    EXPECT_EQ(bridge.journal->taken(), (Commands{routePac, direct}));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, "设置系统DNS失败"));
    expectValue(bridge.vpnCall("isProxyServerRunning"), false);
}

TEST(VpnChannelTiming, GuiEventLoopKeepsTurningWhileStartVpnWaits)
{
    BridgeHarness bridge;
    // The 500 ms settle time makes the start wait long enough for the ticker to be counted.
    bridge.vpn().options().startVpnSettleTime = std::chrono::milliseconds(500);
    QThread* handlerThread = nullptr;
    // The probe is called while the handler runs and records which thread that is.
    bridge.journal->proxyProbe = [&] {
        handlerThread = QThread::currentThread();
        return true;
    };

    int ticks = 0;
    // A 10 ms timer on the test thread counts how often its event loop turns while `vpnCall`
    // waits.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    expectValue(bridge.vpnCall("startVpn", connectArguments()), true);
    ticker.stop();

    EXPECT_EQ(handlerThread, &bridge.platformThread);
    // A GUI thread blocked for the half second would have seen one tick at most.
    EXPECT_GE(ticks, 5);
}

TEST(VpnChannelDesktopSettings, StartAndStopSwitchTheRealProxySchema)
{
    // With the real GSettings writer, the checks read stored values back through the sandbox, as
    // GVariant text with string values in quotes.
    BridgeHarness bridge(std::make_unique<GSettingsProxyConfig>());
    expectValue(bridge.vpnCall("startVpn", with(connectArguments(), "dnsServer", "")), true);
    EXPECT_EQ(GSettingsSandbox::storedValue("mode"), "'auto'");
    EXPECT_EQ(GSettingsSandbox::storedValue("autoconfig-url"), "'" + routePacUrl() + "'");

    expectValue(bridge.vpnCall("stopVpn"), true);
    EXPECT_EQ(GSettingsSandbox::storedValue("mode"), "'none'");
}

TEST(VpnChannelDesktopSettings, GlobalModeSwitchesTheRealProxySchema)
{
    BridgeHarness bridge(std::make_unique<GSettingsProxyConfig>());
    expectValue(bridge.vpnCall("startVpn", with(connectArguments(), "dnsServer", "")), true);
    expectValue(bridge.vpnCall("setProxyMode", EncodableMap{{"proxyMode", "global"}}), true);
    EXPECT_EQ(GSettingsSandbox::storedValue("mode"), "'manual'");
    // The https port key holds the bound port as a bare number, without quotes.
    EXPECT_EQ(GSettingsSandbox::storedValue("port", "https"), std::to_string(bridge.vpn().localProxy()->boundPort()));

    expectValue(bridge.vpnCall("stopVpn"), true);
    EXPECT_EQ(GSettingsSandbox::storedValue("mode"), "'none'");
}

}  // namespace
}  // namespace tavonix::bridge::testing
