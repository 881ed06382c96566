// KDE Plasma's proxy settings written with the real kwriteconfig5/kreadconfig5 into a kioslaverc in
// a private XDG_CONFIG_HOME, and the Linux desktop backend that picks them on Plasma next to
// GSettings (a keyfile in the same private folder).
#include "bridge/channels/system_backends.h"
#include "bridge/platform/system_command_runner.h"
#include "bridge/system_proxy/desktop_proxy_config.h"
#include "bridge/system_proxy/kde_proxy_config.h"
#include "gsettings_sandbox.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace tavonix::bridge::testing {
namespace {

const std::string kPac = "http://web.tavonix.test/app/route.pac";

std::string kioslaverc() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/kioslaverc"; }

// The "Proxy Settings" group as the file holds it; absent keys are absent from the map.
std::map<std::string, std::string> proxyGroup()
{
    std::map<std::string, std::string> values;
    GKeyFile* file = g_key_file_new();
    if (g_key_file_load_from_file(file, kioslaverc().c_str(), G_KEY_FILE_NONE, nullptr)) {
        for (const char* key : {KdeProxyConfig::kTypeKey, KdeProxyConfig::kScriptKey, KdeProxyConfig::kHttpKey,
                                KdeProxyConfig::kHttpsKey, KdeProxyConfig::kNoProxyKey, KdeProxyConfig::kReversedKey}) {
            if (gchar* value = g_key_file_get_value(file, KdeProxyConfig::kGroup, key, nullptr)) {
                values[key] = value;
                g_free(value);
            }
        }
    }
    g_key_file_free(file);
    return values;
}

void writeKioslaverc(const std::string& text) { std::ofstream(kioslaverc(), std::ios::trunc) << text; }

class KdeProxyConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // kwriteconfig6 is preferred where both exist; these tests are about the package the build
        // installs.
        ASSERT_TRUE(KdeProxyConfig::findTools()) << "kwriteconfig5 is missing (Debian package libkf5config-bin)";
        // The reload signal must reach no real session's applications.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        std::filesystem::create_directories(std::getenv("XDG_CONFIG_HOME"));
        std::remove(kioslaverc().c_str());
    }

    std::unique_ptr<KdeProxyConfig> makeConfig()
    {
        return std::make_unique<KdeProxyConfig>(*KdeProxyConfig::findTools(),
                                                std::make_unique<SystemCommandRunner>(log.sink()), log.sink());
    }

    RecordingLog log;
};

TEST_F(KdeProxyConfigTest, PacIsAppliedAndResetRestoresWhatTheUserHad)
{
    using Group = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::string before;  // kioslaverc before the connection ("" = no file)
        Group restored;
    };
    const Case cases[] = {
        {"no file", "", Group{}},
        {"manual proxy and a PAC of the user's",
         "[Proxy Settings]\nProxyType=1\nProxy Config Script=http://intranet/-odd;=.pac\nhttpProxy=http://p 8080\n",
         Group{{"ProxyType", "1"},
               {"Proxy Config Script", "http://intranet/-odd;=.pac"},
               {"httpProxy", "http://p 8080"}}},
        {"no proxy", "[Proxy Settings]\nProxyType=0\n", Group{{"ProxyType", "0"}}},
    };
    for (const Case& c : cases) {
        std::remove(kioslaverc().c_str());
        if (!c.before.empty())
            writeKioslaverc(c.before);
        std::unique_ptr<KdeProxyConfig> config = makeConfig();

        ASSERT_FALSE(config->useAutoConfigUrl(kPac)) << c.name;
        Group applied = c.restored;  // the keys of a manual proxy stay as they are
        applied["ProxyType"] = "2";
        applied["Proxy Config Script"] = kPac;
        EXPECT_EQ(proxyGroup(), applied) << c.name;
        // A second connect without a reset in between must not take our PAC for the user's.
        ASSERT_FALSE(config->useAutoConfigUrl(kPac)) << c.name;

        ASSERT_FALSE(config->useDirect()) << c.name;
        EXPECT_EQ(proxyGroup(), c.restored) << c.name;
    }
}

// Global mode: type 1 with our server for HTTP and HTTPS in KDE's "http://HOST PORT" form and local
// addresses as exceptions. Whatever the order of the modes, the reset puts back the user's own
// values, also of the keys only global mode touches.
TEST_F(KdeProxyConfigTest, GlobalModeAndSwitchesBetweenModesRestoreWhatTheUserHad)
{
    using Group = std::map<std::string, std::string>;
    const Group global{{"ProxyType", "1"},
                       {"httpProxy", "http://127.0.0.1 20888"},
                       {"httpsProxy", "http://127.0.0.1 20888"},
                       {"NoProxyFor", "localhost,127.0.0.0/8,::1,10.0.0.0/8,192.168.0.0/16"},
                       {"ReversedException", "false"}};
    const std::string before =
        "[Proxy Settings]\nProxyType=1\nhttpProxy=http://corp 3128\nhttpsProxy=http://corp 3129\n"
        "NoProxyFor=.corp.example\nReversedException=true\n";
    const Group users{{"ProxyType", "1"},
                      {"httpProxy", "http://corp 3128"},
                      {"httpsProxy", "http://corp 3129"},
                      {"NoProxyFor", ".corp.example"},
                      {"ReversedException", "true"}};
    enum class Step { Pac, Global };
    const std::vector<std::vector<Step>> orders{{Step::Global}, {Step::Pac, Step::Global}, {Step::Global, Step::Pac}};
    for (const std::vector<Step>& order : orders) {
        SCOPED_TRACE(order.size() == 1            ? "global"
                     : order.front() == Step::Pac ? "pac, then global"
                                                  : "global, then pac");
        writeKioslaverc(before);
        std::unique_ptr<KdeProxyConfig> config = makeConfig();
        for (const Step step : order)
            ASSERT_FALSE(step == Step::Pac ? config->useAutoConfigUrl(kPac)
                                           : config->useProxyServer("127.0.0.1", 20888));
        // Each mode writes its own keys; what the other one wrote stays, without effect.
        Group expected = global;
        if (order.front() == Step::Pac || order.back() == Step::Pac)
            expected["Proxy Config Script"] = kPac;
        if (order.back() == Step::Pac)
            expected["ProxyType"] = "2";
        EXPECT_EQ(proxyGroup(), expected);

        ASSERT_FALSE(config->useDirect());
        EXPECT_EQ(proxyGroup(), users);
    }
}

TEST_F(KdeProxyConfigTest, NextRunRestoresFromTheSavedSettingsAfterAnUncleanEnd)
{
    writeKioslaverc("[Proxy Settings]\nProxyType=1\nProxy Config Script=http://intranet/a b.pac\n");
    std::string saved;
    {
        std::unique_ptr<KdeProxyConfig> crashed = makeConfig();
        ASSERT_FALSE(crashed->useAutoConfigUrl(kPac));
        saved = crashed->previousSettings();
    }
    std::unique_ptr<KdeProxyConfig> next = makeConfig();
    next->adoptPreviousSettings(saved);
    ASSERT_FALSE(next->useDirect());
    EXPECT_EQ(proxyGroup(), (std::map<std::string, std::string>{{"ProxyType", "1"},
                                                                {"Proxy Config Script", "http://intranet/a b.pac"}}));
    EXPECT_EQ(next->previousSettings(), "");
}

// A record written before the values were kept key by key holds the type, a line break and the script.
TEST_F(KdeProxyConfigTest, OlderSavedSettingsStillRestoreTypeAndScript)
{
    writeKioslaverc("[Proxy Settings]\nProxyType=2\nProxy Config Script=" + kPac + "\nhttpProxy=http://p 8080\n");
    std::unique_ptr<KdeProxyConfig> next = makeConfig();
    next->adoptPreviousSettings("0\nhttp://intranet/old.pac");
    ASSERT_FALSE(next->useDirect());
    EXPECT_EQ(proxyGroup(), (std::map<std::string, std::string>{{"ProxyType", "0"},
                                                                {"Proxy Config Script", "http://intranet/old.pac"},
                                                                {"httpProxy", "http://p 8080"}}));
}

TEST_F(KdeProxyConfigTest, PlasmaGetsKdeSettingsNextToGSettingsOtherDesktopsOnlyGSettings)
{
    struct Case {
        const char* desktops;
        bool kde;
    };
    for (const Case c : {Case{"KDE", true}, Case{"ubuntu:GNOME", false}, Case{"X-Cinnamon", false}}) {
        std::remove(kioslaverc().c_str());
        setenv("XDG_CURRENT_DESKTOP", c.desktops, 1);
        SystemBackends backends = makeSystemBackends(log.sink());
        ASSERT_FALSE(backends.proxyConfig->useAutoConfigUrl(kPac)) << c.desktops;
        EXPECT_EQ(GSettingsSandbox::storedValue("mode"), "'auto'") << c.desktops;
        EXPECT_EQ(proxyGroup().count("ProxyType") == 1, c.kde) << c.desktops;
        ASSERT_FALSE(backends.proxyConfig->useDirect()) << c.desktops;
        EXPECT_EQ(GSettingsSandbox::storedValue("mode"), "'none'") << c.desktops;
        EXPECT_TRUE(proxyGroup().empty()) << c.desktops;
    }
    unsetenv("XDG_CURRENT_DESKTOP");
}

}  // namespace
}  // namespace tavonix::bridge::testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new tavonix::bridge::testing::GSettingsSandbox);
    return RUN_ALL_TESTS();
}
