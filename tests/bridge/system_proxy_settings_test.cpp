/*
 * Tests SystemProxySettings over the GSettings backend, whose writes land in the GSettingsSandbox
 * that main installs as a global environment, and reads them back with storedValue. Stub backends
 * then refuse every change or pin a session's reach, to show how failures and forbidden sessions
 * reach the return values and the log. DesktopProxyConfig is checked for which store's refusal
 * decides the result while the other store is still written. A last test derives the PAC URLs from
 * the TAVONIX_WEB_BASE environment variable. Each test builds its own RecordingLog and compares
 * exact log lines by level.
 */
#include "bridge/system_proxy/desktop_proxy_config.h"
#include "bridge/system_proxy/gsettings_proxy_config.h"
#include "bridge/system_proxy/pac_urls.h"
#include "bridge/system_proxy/system_proxy_settings.h"
#include "gsettings_sandbox.h"
#include "recording_log.h"
#include "recording_proxy_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavonix::bridge::testing {
namespace {

// A backend that refuses every change, as a locked-down desktop would.
class RefusingProxyConfig : public ProxyConfigBackend {
public:
    // Each method returns the backend's error text; as the DesktopProxyConfig test shows, a filled
    // optional means the change was refused and nullopt means it was accepted.
    std::optional<std::string> useAutoConfigUrl(const std::string&) override { return "denied"; }
    std::optional<std::string> useProxyServer(const std::string&, std::uint16_t) override { return "denied"; }
    std::optional<std::string> useDirect() override { return "denied"; }
};

TEST(SystemProxySettings, PacUrlAndDirectLandInTheDesktopProxySettings)
{
    RecordingLog log;
    // storedValue returns the GVariant text the sandbox holds, so strings come back single-quoted
    // ('auto') while numbers such as the port do not.
    SystemProxySettings settings(std::make_unique<GSettingsProxyConfig>(), log.sink());
    const std::string url = "https://web.tavonix.test/app/route.pac";

    // On success setPacUrl returns the AppliedProxy it put in place, which compares equal to
    // AppliedProxy::pac of the same URL.
    EXPECT_EQ(settings.setPacUrl(url), AppliedProxy::pac(url));
    EXPECT_EQ(GSettingsSandbox::storedValue("mode"), "'auto'");
    EXPECT_EQ(GSettingsSandbox::storedValue("autoconfig-url"), "'" + url + "'");
    EXPECT_TRUE(log.contains(LogLevel::Info, "成功设置系统PAC为: " + url));

    // The reset only switches mode to 'none'; the autoconfig URL stays in the store, which is
    // harmless because mode 'none' ignores it.
    ASSERT_TRUE(settings.resetPac());
    EXPECT_EQ(GSettingsSandbox::storedValue("mode"), "'none'");
    EXPECT_EQ(GSettingsSandbox::storedValue("autoconfig-url"), "'" + url + "'");  // kept, without effect
    EXPECT_TRUE(log.contains(LogLevel::Info, "成功重置系统PAC设置"));
}

// Global mode: one proxy server for HTTP and HTTPS with local addresses bypassed; the reset is the
// same "none" as after the PAC, the servers stay without effect.
TEST(SystemProxySettings, GlobalProxyAndDirectLandInTheDesktopProxySettings)
{
    RecordingLog log;
    SystemProxySettings settings(std::make_unique<GSettingsProxyConfig>(), log.sink());

    // Both the http and https child schemas get the same host and port, as the loop below checks.
    EXPECT_EQ(settings.setGlobalProxy("127.0.0.1", 20888), AppliedProxy::global("127.0.0.1", 20888));
    EXPECT_EQ(GSettingsSandbox::storedValue("mode"), "'manual'");
    for (const char* protocol : {"http", "https"}) {
        SCOPED_TRACE(protocol);
        EXPECT_EQ(GSettingsSandbox::storedValue("host", protocol), "'127.0.0.1'");
        EXPECT_EQ(GSettingsSandbox::storedValue("port", protocol), "20888");
    }
    // The bypass list is written as a single GVariant string array holding loopback and private
    // ranges.
    EXPECT_EQ(GSettingsSandbox::storedValue("ignore-hosts"),
              "['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', '192.168.0.0/16']");
    EXPECT_TRUE(log.contains(LogLevel::Info, "成功设置系统全局代理为: 127.0.0.1:20888"));

    ASSERT_TRUE(settings.resetPac());
    EXPECT_EQ(GSettingsSandbox::storedValue("mode"), "'none'");
    // The host survives the reset just as the PAC URL does: only mode changes.
    EXPECT_EQ(GSettingsSandbox::storedValue("host", "http"), "'127.0.0.1'");
}

TEST(SystemProxySettings, ResetWithNothingSetStillWritesDirect)
{
    RecordingLog log;
    SystemProxySettings settings(std::make_unique<GSettingsProxyConfig>(), log.sink());
    // Resetting with nothing applied still returns true and writes mode 'none', so a proxy left
    // from an earlier run is cleared too.
    EXPECT_TRUE(settings.resetPac());
    EXPECT_EQ(GSettingsSandbox::storedValue("mode"), "'none'");
}

TEST(SystemProxySettings, RefusedChangesAreLoggedAndReportNothingApplied)
{
    RecordingLog log;
    SystemProxySettings settings(std::make_unique<RefusingProxyConfig>(), log.sink());
    // A refusal makes every call return a falsy result and logs one Error line per call, with the
    // backend's text after the call's own prefix, in call order.
    EXPECT_FALSE(settings.setPacUrl("https://x/app/route.pac"));
    EXPECT_FALSE(settings.setGlobalProxy("127.0.0.1", 20888));
    EXPECT_FALSE(settings.resetPac());
    EXPECT_EQ(
        log.texts(LogLevel::Error),
        (std::vector<std::string>{"设置PAC URL失败: denied", "设置全局代理失败: denied", "重置代理设置失败: denied"}));
}

// A session whose writes would land in the wrong place or count for nothing.
class FixedReach : public ProxyConfigReader {
public:
    // The reach stays fixed, and stillHolds always answers true, so only the reach can block a
    // change.
    explicit FixedReach(SystemProxyReach reach) : reach_(reach) {}
    SystemProxyReach reach() override { return reach_; }
    bool stillHolds(const AppliedProxy&) override { return true; }

private:
    const SystemProxyReach reach_;
};

TEST(SystemProxySettings, SessionsThatForbidChangesWriteAndResetNothing)
{
    struct Case {
        SystemProxyReach reach;
        const char* reason;
    };
    // RunAsRoot and MachinePolicy are the reaches that forbid writing; each carries the Info line
    // it is expected to log.
    for (const Case c : {Case{SystemProxyReach::RunAsRoot, "以root身份运行时不更改系统代理"},
                         Case{SystemProxyReach::MachinePolicy, "系统策略禁止按用户设置代理"}}) {
        SCOPED_TRACE(nameOf(c.reach));
        RecordingLog log;
        auto journal = std::make_shared<SystemJournal>();
        SystemProxySettings settings(std::make_unique<RecordingProxyConfig>(journal), log.sink(),
                                     std::make_unique<FixedReach>(c.reach));

        // Both set calls are refused without a backend call; the reset returns true because there
        // is nothing of ours to undo.
        EXPECT_FALSE(settings.setPacUrl("https://x/app/route.pac"));
        EXPECT_FALSE(settings.setGlobalProxy("127.0.0.1", 20888));
        EXPECT_TRUE(settings.resetPac());
        EXPECT_TRUE(journal->taken().empty());
        // The reason is logged once per refused set call, two lines in all; the reset logs nothing
        // and no Error line appears.
        EXPECT_EQ(log.texts(LogLevel::Info), (std::vector<std::string>{c.reason, c.reason}));
        EXPECT_TRUE(log.texts(LogLevel::Error).empty());
    }
}

// Only a store the desktop reads can fail a change; GSettings written as a courtesy (KDE, sway) is
// allowed to refuse, with a log line.
TEST(DesktopProxyConfig, OnlyStoresTheDesktopReadsDecideWhetherAChangeHolds)
{
    // gsettingsDecides says whether the desktop reads GSettings, kde adds a recording KDE store,
    // fails is the expected outcome and note is the expected Info line, or none.
    struct Case {
        const char* name;
        bool gsettingsDecides;
        bool kde;
        bool fails;
        const char* note;
    };
    const Case cases[] = {
        {"GNOME", true, false, true, nullptr},
        {"GNOME with KDE", true, true, true, nullptr},
        {"KDE", false, true, false, "GSettings代理设置未生效 (KDE Plasma桌面以kioslaverc为准): denied"},
        {"sway", false, false, false, "GSettings代理设置未生效 (当前桌面不读取GSettings): denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLog log;
        auto journal = std::make_shared<SystemJournal>();
        DesktopProxyConfig::Stores stores;
        // GSettings always refuses here, so each case shows only whether that refusal passes
        // through to the caller.
        stores.gsettings = std::make_unique<RefusingProxyConfig>();
        if (c.kde)
            stores.kde = std::make_unique<RecordingProxyConfig>(journal);
        stores.gsettingsDecides = c.gsettingsDecides;
        DesktopProxyConfig config(std::move(stores), log.sink());

        // The call reports "denied" only when GSettings decides; otherwise it returns nullopt and
        // logs the note instead, once for each call.
        EXPECT_EQ(config.useAutoConfigUrl("https://x/app/route.pac"),
                  c.fails ? std::optional<std::string>("denied") : std::nullopt);
        EXPECT_EQ(config.useDirect(), c.fails ? std::optional<std::string>("denied") : std::nullopt);
        // The other store is written all the same, so a reset never leaves it behind.
        EXPECT_EQ(journal->taken().size(), c.kde ? 2u : 0u);
        const std::vector<std::string> notes =
            c.note ? std::vector<std::string>{c.note, c.note} : std::vector<std::string>();
        EXPECT_EQ(log.texts(LogLevel::Info), notes);
    }
}

TEST(PacUrls, ComeFromTheServiceWebBase)
{
    setenv("TAVONIX_WEB_BASE", "http://127.0.0.1:8080/", 1);
    EXPECT_EQ(routePacUrl(), "http://127.0.0.1:8080/app/route.pac");
    EXPECT_EQ(alternatePacUrl(), "http://127.0.0.1:8080/app/macos.pac");
    unsetenv("TAVONIX_WEB_BASE");
    EXPECT_EQ(routePacUrl().rfind("https://", 0), 0u);
    EXPECT_EQ(routePacUrl().substr(routePacUrl().size() - 14), "/app/route.pac");
}

}  // namespace
}  // namespace tavonix::bridge::testing

// A custom main is needed to register the GSettingsSandbox environment, so it is set up before any
// test runs; googletest takes ownership of the pointer.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new tavonix::bridge::testing::GSettingsSandbox);
    return RUN_ALL_TESTS();
}
