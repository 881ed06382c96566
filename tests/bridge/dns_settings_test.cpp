/*
 * Checks DnsSettings over an adapter list read from a fake sysfs tree. setDnsServer first checks
 * the server text, then reads the adapters. It skips virtual, down, address-less and
 * non-Ethernet/wireless ones, and runs resolvectl dns on the rest. The DnsChange records which
 * adapters were set and whether a reset is due. resetDns reverts exactly those adapters, whatever
 * their current state, and keeps the ones whose revert failed. resetEveryPhysicalAdapter instead
 * walks whatever connected physical adapters exist now.
 */
#include "bridge/dns/dns_change.h"
#include "bridge/dns/dns_settings.h"
#include "bridge/dns/sysfs_adapter_source.h"
#include "fake_sysfs_tree.h"
#include "recording_command_runner.h"
#include "recording_log.h"

#include <gtest/gtest.h>

namespace tavonix::bridge::testing {
namespace {

using Commands = std::vector<std::vector<std::string>>;

// Real DnsSettings over a sysfs tree in a temporary folder; the DNS tool is recorded, not run.
class DnsSettingsTest : public ::testing::Test {
protected:
    // Built on the first call, so a test may point sysfsRoot elsewhere before that call. The
    // lambda reads withIpv4 through this, not from a copy.
    DnsSettings& dns()
    {
        if (!dns_) {
            auto source = std::make_unique<SysfsAdapterSource>(log.sink(), sysfsRoot, [this] { return withIpv4; });
            dns_ = std::make_unique<DnsSettings>(std::move(source), std::make_unique<RecordingCommandRunner>(runs),
                                                 log.sink());
        }
        return *dns_;
    }

    // Gives the adapter a driver and an IPv4 address, which together with the tree's other
    // defaults make it one that a set changes.
    void addPhysical(const std::string& name, bool wireless = false)
    {
        tree.add({.name = name, .driver = wireless ? "iwlwifi" : "e1000e", .wireless = wireless});
        withIpv4.insert(name);
    }

    FakeSysfsTree tree;
    std::filesystem::path sysfsRoot = tree.classNet();
    // Names the source reports as holding an IPv4 address. An adapter missing from this set is
    // skipped by a set even when it is up, as eth2 shows.
    std::set<std::string> withIpv4;
    std::shared_ptr<SystemJournal> runs = std::make_shared<SystemJournal>();
    RecordingLog log;
    // Kept across calls the way a caller keeps it: resetDue and the adapter list carry over from a
    // set to the next reset.
    DnsChange change;

private:
    std::unique_ptr<DnsSettings> dns_;
};

TEST(DottedIpv4, AcceptsOnlyFourDecimalNumbersUpTo255)
{
    for (const char* good : {"8.8.8.8", "0.0.0.0", "255.255.255.255", "192.168.1.10"})
        EXPECT_TRUE(DnsSettings::isDottedIpv4(good)) << good;
    // Rejected: too few or too many parts, numbers over 255 or with four digits, empty parts, any
    // space, sign or trailing text, and IPv6.
    for (const char* bad : {"", "8.8.8", "8.8.8.8.8", "256.1.1.1", "8.8.8.8 ", " 8.8.8.8", "8..8.8", "8.8.8.", ".8.8.8",
                            "8.8.8.x", "1234.1.1.1", "8.8.8.8;reboot", "::1", "-1.2.3.4", "+1.2.3.4"})
        EXPECT_FALSE(DnsSettings::isDottedIpv4(bad)) << bad;
}

TEST_F(DnsSettingsTest, SetsEveryConnectedPhysicalAdapterAndSkipsTheRest)
{
    addPhysical("eth0");
    addPhysical("wlan0", true);
    // Each extra adapter drops out for its own reason: docker0 is virtual, eth1 is down, eth2 has
    // no address and ppp0 has another hardware type. Only eth0 and wlan0 are set.
    tree.add({.name = "docker0", .isVirtual = true});
    withIpv4.insert("docker0");
    tree.add({.name = "eth1", .driver = "e1000e", .operstate = "down"});
    withIpv4.insert("eth1");
    tree.add({.name = "eth2", .driver = "e1000e"});  // up, but no IPv4 address
    tree.add({.name = "ppp0", .driver = "ppp", .hardwareType = 512});
    withIpv4.insert("ppp0");

    EXPECT_TRUE(dns().setDnsServer(change, "9.9.9.9"));

    EXPECT_EQ(runs->taken(),
              (Commands{{"resolvectl", "dns", "eth0", "9.9.9.9"}, {"resolvectl", "dns", "wlan0", "9.9.9.9"}}));
    EXPECT_TRUE(change.resetDue);
    EXPECT_TRUE(log.contains(LogLevel::Info, "正在配置 有线以太网 适配器: eth0"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "成功为有线以太网适配器 eth0 设置DNS为 9.9.9.9"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "成功为无线网络适配器 wlan0 设置DNS为 9.9.9.9"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "检测到虚拟网卡关键词 'Virtual' in: docker0"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "跳过虚拟网卡: docker0 (Virtual network device)"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "跳过适配器 ppp0 (类型: 23)"));
}

TEST_F(DnsSettingsTest, RefusesAnythingButAnIpv4AddressBeforeReadingAdapters)
{
    addPhysical("eth0");
    // This takes effect only because dns() has not been built yet. Reading the adapters would then
    // fail and log, so the empty log shows the server text is checked first.
    sysfsRoot = "/nonexistent/sysfs";  // would log a read failure if it were read
    for (const char* value : {"8.8.8.8 ", "dns.example", "1.1.1.1 && reboot", "300.1.1.1"}) {
        EXPECT_FALSE(dns().setDnsServer(change, value)) << value;
    }
    EXPECT_TRUE(runs->taken().empty());
    EXPECT_FALSE(change.resetDue);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DnsSettingsTest, NoConnectedPhysicalAdapterFailsButLeavesAResetDue)
{
    // Only a virtual adapter exists, so nothing is set and the call fails, yet a reset is still
    // marked due. The reset that follows runs no command, returns false and clears the marker.
    tree.add({.name = "lo", .isVirtual = true, .hardwareType = 772, .operstate = "unknown"});
    withIpv4.insert("lo");

    EXPECT_FALSE(dns().setDnsServer(change, "8.8.8.8"));
    EXPECT_TRUE(change.resetDue);

    EXPECT_FALSE(dns().resetDns(change));
    EXPECT_FALSE(change.resetDue);
    EXPECT_TRUE(runs->taken().empty());
}

TEST_F(DnsSettingsTest, UnreadableAdapterListFailsAndKeepsTheMarker)
{
    // The adapter list under this root cannot be read. The set fails without marking a reset, and
    // the reset fails but keeps an existing marker, so a later reset can try again; each failure
    // logs one error.
    sysfsRoot = tree.classNet() / "missing";
    EXPECT_FALSE(dns().setDnsServer(change, "8.8.8.8"));
    EXPECT_FALSE(change.resetDue);

    change.resetDue = true;
    EXPECT_FALSE(dns().resetDns(change));
    EXPECT_TRUE(change.resetDue);
    EXPECT_EQ(log.texts(LogLevel::Error).size(), 2u);
}

TEST_F(DnsSettingsTest, ResetWithoutPendingChangeRunsNothing)
{
    addPhysical("eth0");
    // With no reset pending, the call succeeds at once without reading adapters or logging.
    EXPECT_TRUE(dns().resetDns(change));
    EXPECT_TRUE(runs->taken().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DnsSettingsTest, ResetRevertsTheChangedAdaptersAndKeepsFailedOnesForTheNextReset)
{
    addPhysical("eth0");
    addPhysical("wlan0", true);
    ASSERT_TRUE(dns().setDnsServer(change, "8.8.8.8"));
    runs->clear();
    // wlan0's revert will fail. The reset still returns true and clears resetDue, but wlan0 stays
    // in change.adapters.
    runs->fail("wlan0");

    EXPECT_TRUE(dns().resetDns(change));

    EXPECT_EQ(runs->taken(), (Commands{{"resolvectl", "revert", "eth0"}, {"resolvectl", "revert", "wlan0"}}));
    EXPECT_FALSE(change.resetDue);
    EXPECT_EQ(change.adapters, std::vector<std::string>{"wlan0"});
    EXPECT_TRUE(log.contains(LogLevel::Info, "正在重置 有线以太网 适配器: eth0 的DNS设置"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "成功重置适配器 eth0 的DNS设置"));
    EXPECT_TRUE(log.contains(LogLevel::Error, "重置适配器 wlan0 的DNS设置失败"));

    // The next connect adds to what is still changed; its reset tries both again.
    runs->clear();
    ASSERT_TRUE(dns().setDnsServer(change, "8.8.8.8"));
    // The new set appends eth0 after the adapter still kept, and wlan0 is not listed twice.
    EXPECT_EQ(change.adapters, (std::vector<std::string>{"wlan0", "eth0"}));
}

// An adapter that went down while connected (cable out, Wi-Fi lost) still holds the service's DNS
// server and is handed back; one that is gone altogether has nothing left to hand back. Adapters
// that came up meanwhile were never changed and are left alone.
TEST_F(DnsSettingsTest, ResetHandsBackExactlyTheAdaptersItSetWhateverTheirStateNow)
{
    addPhysical("eth0");
    addPhysical("wlan0", true);
    addPhysical("eth9");
    std::vector<std::vector<std::string>> noted;
    // During the set the listener is called twice with the same name-ordered list. After the reset
    // it gets an empty list.
    dns().setResetDueListener([&](const std::vector<std::string>& due) { noted.push_back(due); });
    ASSERT_TRUE(dns().setDnsServer(change, "8.8.8.8"));
    EXPECT_EQ(noted, (std::vector<std::vector<std::string>>{{"eth0", "eth9", "wlan0"}, {"eth0", "eth9", "wlan0"}}));

    tree.setOperstate("wlan0", "down");
    withIpv4.erase("wlan0");
    // eth9 is gone from the tree, so its revert is skipped with an info line instead of counting
    // as a failure. eth1 came up later and was never set, so it is left alone.
    tree.remove("eth9");
    addPhysical("eth1");
    runs->clear();
    EXPECT_TRUE(dns().resetDns(change));

    EXPECT_EQ(runs->taken(), (Commands{{"resolvectl", "revert", "eth0"}, {"resolvectl", "revert", "wlan0"}}));
    EXPECT_TRUE(log.contains(LogLevel::Info, "适配器 eth9 已不存在，跳过DNS重置"));
    EXPECT_TRUE(change.adapters.empty());
    EXPECT_TRUE(noted.back().empty());
}

TEST_F(DnsSettingsTest, FailedCommandsOnEveryAdapterFailTheSet)
{
    addPhysical("eth0");
    runs->fail("eth0");
    EXPECT_FALSE(dns().setDnsServer(change, "8.8.8.8"));
    EXPECT_TRUE(change.resetDue);
}

TEST_F(DnsSettingsTest, KeywordsAreCaseSensitiveAndTestedInTableOrder)
{
    // The keyword test is case-sensitive: 'Virtual' in the driver text drops eth0 and eth1, while
    // eth2's lowercase driver passes. With an empty driver, eth3 passes and vpn-TAP is caught by
    // 'TAP' in its name.
    tree.add({.name = "eth0", .driver = "Hyper-V Virtual Ethernet"});
    tree.add({.name = "eth1", .driver = "VirtualBox NIC"});
    tree.add({.name = "eth2", .driver = "virtual-lowercase"});
    tree.add({.name = "eth3", .driver = ""});  // no description: the name alone is tested
    tree.add({.name = "vpn-TAP", .driver = ""});
    withIpv4 = {"eth0", "eth1", "eth2", "eth3", "vpn-TAP"};

    EXPECT_TRUE(dns().setDnsServer(change, "8.8.8.8"));

    EXPECT_EQ(runs->taken(),
              (Commands{{"resolvectl", "dns", "eth2", "8.8.8.8"}, {"resolvectl", "dns", "eth3", "8.8.8.8"}}));
    EXPECT_TRUE(log.contains(LogLevel::Info, "检测到虚拟网卡关键词 'Virtual' in: eth0"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "检测到虚拟网卡关键词 'Virtual' in: eth1"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "检测到虚拟网卡关键词 'TAP' in: vpn-TAP"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "跳过虚拟网卡: vpn-TAP ()"));
}

// The walk over every physical adapter, for a record of an earlier run that names none.
TEST_F(DnsSettingsTest, ResettingEveryPhysicalAdapterWalksTheConnectedOnes)
{
    addPhysical("eth0");
    addPhysical("wlan0", true);
    tree.add({.name = "eth1", .driver = "e1000e", .operstate = "down"});
    tree.add({.name = "ppp0", .driver = "ppp", .hardwareType = 512});
    withIpv4.insert("ppp0");
    // wlan0's revert fails, yet the walk still returns true and clears resetDue. ppp0 is up and
    // has an address but is skipped for its type, and eth1 is down.
    runs->fail("wlan0");
    change.resetDue = true;

    EXPECT_TRUE(dns().resetEveryPhysicalAdapter(change));

    EXPECT_EQ(runs->taken(), (Commands{{"resolvectl", "revert", "eth0"}, {"resolvectl", "revert", "wlan0"}}));
    EXPECT_FALSE(change.resetDue);
    EXPECT_TRUE(log.contains(LogLevel::Info, "跳过非以太网/无线网络适配器: ppp0 (类型: 23)"));
    EXPECT_TRUE(log.contains(LogLevel::Error, "重置适配器 wlan0 的DNS设置失败"));
}

TEST_F(DnsSettingsTest, SettingTestsKeywordsBeforeStatusResettingTheOtherWayRound)
{
    // The reset walk tests the state first and drops this down adapter without logging. A set
    // tests keywords first and logs the virtual skip.
    tree.add({.name = "docker0", .isVirtual = true, .operstate = "down"});
    dns().resetEveryPhysicalAdapter(change);
    EXPECT_TRUE(log.lines().empty());

    dns().setDnsServer(change, "8.8.8.8");
    EXPECT_TRUE(log.contains(LogLevel::Info, "跳过虚拟网卡: docker0 (Virtual network device)"));
}

TEST_F(DnsSettingsTest, AdapterNameReachesTheToolAsOneArgument)
{
    const std::string name = "e;touch x";  // interface names may hold characters a shell would act on
    addPhysical(name);
    EXPECT_TRUE(dns().setDnsServer(change, "8.8.8.8"));
    // The whole name arrives as a single argument element, with no shell to split it.
    EXPECT_EQ(runs->taken(), (Commands{{"resolvectl", "dns", name, "8.8.8.8"}}));
}

}  // namespace
}  // namespace tavonix::bridge::testing
