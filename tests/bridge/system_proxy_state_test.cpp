// Where a connection writes the desktop's proxy settings and whether it says so, through the real
// VPN channel handler: the real GSettings schema in a keyfile, the real kwriteconfig5 into a
// kioslaverc, both in a private XDG_CONFIG_HOME; the session itself (desktop, user, schema) is a
// fake at the OS boundary. Outside changes are made with the desktops' own tools.
#include "bridge/platform/command_output.h"
#include "bridge/system_proxy/desktop_proxy_config.h"
#include "bridge/system_proxy/desktop_proxy_reader.h"
#include "bridge/system_proxy/desktop_session.h"
#include "bridge/system_proxy/gsettings_proxy_config.h"
#include "bridge/system_proxy/kde_proxy_config.h"
#include "bridge/system_proxy/pac_urls.h"
#include "bridge_harness.h"
#include "fake_desktop_session_probe.h"
#include "gsettings_sandbox.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tavonix::bridge::testing {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;
using Command = std::vector<std::string>;

// The schema id is used for the gsettings commands, and with ".https" appended for its child
// schema in the outside-change cases.
const std::string kSchema = GSettingsProxyConfig::kSchemaId;

// Requires XDG_CONFIG_HOME to be set, since std::getenv's result is turned straight into a
// std::string; the KDE tools also resolve kioslaverc there.
std::string kioslaverc() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/kioslaverc"; }

std::string kdeValue(const char* key)
{
    // kreadconfig5 looks the key up in the same private kioslaverc; a failed command gives "?",
    // which matches neither an expected value nor the empty string.
    return commandOutput({"kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key})
        .value_or("?");
}

// What another program would do: the desktop's own command-line tools.
void changeFromOutside(const Command& command)
{
    // An ASSERT in a void helper only leaves the helper; the message names the tool and its
    // second-to-last argument.
    ASSERT_TRUE(commandOutput(command)) << command[0] << " " << command[command.size() - 2];
}

Command kdeWrite(const char* key, const std::string& value)
{
    // "--" ends kwriteconfig5's options, so a value starting with a dash is still taken as the
    // value.
    return {"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, "--", value};
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Both stores as they lie on disk.
std::string storeFiles()
{
    // Both files are joined with a separator, so one string comparison covers both stores; a file
    // that is not there reads as empty.
    return fileText(std::string(std::getenv("XDG_CONFIG_HOME")) + "/glib-2.0/settings/keyfile") + "\n--\n"
           + fileText(kioslaverc());
}

void clearStores()
{
    // kioslaverc is deleted outright and the whole schema is reset through gsettings, so every
    // case starts with both stores empty.
    std::filesystem::remove(kioslaverc());
    changeFromOutside({"gsettings", "reset-recursively", kSchema});
}

EncodableMap connectArguments(const char* mode = "pac")
{
    // "pac" is the default mode; the outside-change cases also pass "global".
    return {{"proxyHost", "127.0.0.1"},
            {"proxyPort", 3128},
            {"username", "alice"},
            {"password", "secret"},
            {"proxyMode", mode}};
}

// The shape of getSystemProxyState's reply: the session's reach and whether an outside change has
// been seen.
EncodableValue stateOf(const char* reach, bool changed) { return EncodableMap{{"reach", reach}, {"changed", changed}}; }

class SystemProxyStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test cannot run without the KDE config tools, so it stops here with a hint.
        ASSERT_TRUE(KdeProxyConfig::findTools()) << "kwriteconfig5 is missing (Debian package libkf5config-bin)";
        // The reload signal must reach no real session's applications.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        // The folder must exist before clearStores, since the gsettings reset writes its keyfile
        // there.
        std::filesystem::create_directories(std::getenv("XDG_CONFIG_HOME"));
        clearStores();
    }
    void TearDown() override { clearStores(); }

    // A bridge whose system proxy goes where `probe`'s session puts it.
    static std::unique_ptr<BridgeHarness> bridgeIn(const FakeDesktopSessionProbe& probe)
    {
        RecordingLog setupLog;
        DesktopProxyConfig::SessionBackends proxy =
            DesktopProxyConfig::forSession(DesktopSession::detect(probe), KdeProxyConfig::findTools(), setupLog.sink());
        return std::make_unique<BridgeHarness>(std::move(proxy.writer), nullptr, std::move(proxy.reader));
    }

    static FakeDesktopSessionProbe desktop(const char* currentDesktop, bool schema = true)
    {
        FakeDesktopSessionProbe probe;
        // An empty name leaves XDG_CURRENT_DESKTOP unset instead of setting it to an empty string.
        if (*currentDesktop)
            probe.environmentValues["XDG_CURRENT_DESKTOP"] = currentDesktop;
        probe.proxySchema = schema;
        return probe;
    }
};

TEST_F(SystemProxyStateTest, EachSessionWritesTheStoresItHasAndSaysWhetherTheDesktopReadsThem)
{
    struct Case {
        const char* name;
        FakeDesktopSessionProbe probe;
        bool gsettings;
        bool kioslaverc;
        const char* reach;
    };
    // Plasma is recognised from KDE_FULL_SESSION alone when no desktop name is given.
    FakeDesktopSessionProbe plasmaWithoutName = desktop("");
    plasmaWithoutName.environmentValues["KDE_FULL_SESSION"] = "true";
    // Effective user 0 with SUDO_USER set: root running on behalf of another user.
    FakeDesktopSessionProbe sudo = desktop("GNOME");
    sudo.effectiveUser = 0;
    sudo.environmentValues["SUDO_USER"] = "alice";
    // Root whose session bus socket belongs to uid 1000 counts as root inside that user's session.
    FakeDesktopSessionProbe rootOnUsersBus = desktop("KDE");
    rootOnUsersBus.effectiveUser = 0;
    rootOnUsersBus.environmentValues["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/run/user/1000/bus,guid=1";
    rootOnUsersBus.owners["/run/user/1000/bus"] = 1000;
    // SUDO_USER is set but the effective user is not root, so these are the running user's own
    // settings and are written.
    FakeDesktopSessionProbe otherUserThroughSudo = desktop("GNOME");
    otherUserThroughSudo.environmentValues["SUDO_USER"] = "alice";  // sudo -u bob: bob's own settings
    // Root whose runtime folder is owned by uid 0 is in a session of its own, and its settings are
    // written like any user's.
    FakeDesktopSessionProbe rootOwnSession = desktop("GNOME");
    rootOwnSession.effectiveUser = 0;
    rootOwnSession.environmentValues["XDG_RUNTIME_DIR"] = "/run/user/0";
    rootOwnSession.owners["/run/user/0"] = 0;
    // gsettings and kioslaverc say whether each store gets written; reach is what
    // getSystemProxyState reports while connected.
    const Case cases[] = {
        {"GNOME", desktop("ubuntu:GNOME"), true, false, "desktop"},
        {"Cinnamon", desktop("X-Cinnamon"), true, false, "desktop"},
        {"KDE with the schema", desktop("KDE"), true, true, "desktop"},
        {"KDE without the schema", desktop("KDE", false), false, true, "desktop"},
        {"Plasma known only by KDE_FULL_SESSION", plasmaWithoutName, true, true, "desktop"},
        {"GNOME without the schema", desktop("GNOME", false), false, false, "noDesktopProxy"},
        {"sway with the schema", desktop("sway"), true, false, "noDesktopProxy"},
        {"XFCE", desktop("XFCE"), true, false, "noDesktopProxy"},
        {"no desktop named, no schema", desktop("", false), false, false, "noDesktopProxy"},
        {"root through sudo", sudo, false, false, "runAsRoot"},
        {"root on the user's session bus", rootOnUsersBus, false, false, "runAsRoot"},
        {"root in its own session", rootOwnSession, true, false, "desktop"},
        {"another user through sudo -u", otherUserThroughSudo, true, false, "desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStores();
        std::unique_ptr<BridgeHarness> bridge = bridgeIn(c.probe);
        // Only runAsRoot leaves the stores alone; noDesktopProxy still writes any store it has, as
        // sway with the schema does.
        const bool leftAlone = std::string(c.reach) == "runAsRoot";

        ASSERT_EQ(bridge->vpnCall("startVpn", connectArguments()).value, EncodableValue(true));
        // An empty value means the store was never written; a PAC connect writes mode 'auto' and
        // kioslaverc ProxyType 2.
        EXPECT_EQ(GSettingsSandbox::storedValue("mode"), c.gsettings ? "'auto'" : "");
        EXPECT_EQ(kdeValue("ProxyType"), c.kioslaverc ? "2" : "");
        // Right after connecting, nothing has been changed from outside yet.
        EXPECT_EQ(bridge->vpnCall("getSystemProxyState").value, stateOf(c.reach, false));
        EXPECT_EQ(bridge->log.contains(LogLevel::Info, "以root身份运行时不更改系统代理"), leftAlone);
        EXPECT_TRUE(bridge->vpnCall("isProxyServerRunning").value == EncodableValue(true));
        // Nothing applied as root: nothing to restore either.
        EXPECT_EQ(bridge->vpnCall("restoreSystemProxy").value, EncodableValue(!leftAlone));

        ASSERT_EQ(bridge->vpnCall("stopVpn").value, EncodableValue(true));
        EXPECT_EQ(GSettingsSandbox::storedValue("mode"), c.gsettings ? "'none'" : "");
        // In every case ProxyType reads empty after the disconnect.
        EXPECT_EQ(kdeValue("ProxyType"), "");
        // Once disconnected, the reach reads "none" whatever the session.
        EXPECT_EQ(bridge->vpnCall("getSystemProxyState").value, stateOf("none", false));
        EXPECT_TRUE(bridge->log.texts(LogLevel::Error).empty());
    }
}

// Another program rewrites one store while connected: the state says so, a restore writes every
// store again, and after the disconnect such a change is no longer ours to report or undo.
TEST_F(SystemProxyStateTest, OutsideChangesAreSeenAndRestoredWhileConnectedOnly)
{
    struct Case {
        const char* name;
        const char* mode;
        Command change;
        // ours checks that the value the case changes is back to what the bridge wrote.
        std::function<bool()> ours;  // the changed value is ours again
    };
    const std::string pac = routePacUrl();
    // The lambdas capture port by reference; it is set just after each connect, before any ours()
    // call reads it.
    std::uint16_t port = 0;  // the local proxy's, known once connected
    const Case cases[] = {
        {"GSettings mode",
         "pac",
         {"gsettings", "set", kSchema, "mode", "none"},
         [] { return GSettingsSandbox::storedValue("mode") == "'auto'"; }},
        {"GSettings PAC URL",
         "pac",
         {"gsettings", "set", kSchema, "autoconfig-url", "http://other.test/x.pac"},
         [&] { return GSettingsSandbox::storedValue("autoconfig-url") == "'" + pac + "'"; }},
        {"GSettings global port",
         "global",
         {"gsettings", "set", kSchema + ".https", "port", "3128"},
         [&] { return GSettingsSandbox::storedValue("port", "https") == std::to_string(port); }},
        {"kioslaverc type", "pac", kdeWrite("ProxyType", "0"), [] { return kdeValue("ProxyType") == "2"; }},
        {"kioslaverc PAC script", "pac", kdeWrite("Proxy Config Script", "http://other.test/x.pac"),
         [&] { return kdeValue("Proxy Config Script") == pac; }},
        {"kioslaverc global host", "global", kdeWrite("httpProxy", "http://corp.test 3128"),
         [&] { return kdeValue("httpProxy") == "http://127.0.0.1 " + std::to_string(port); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStores();
        // A KDE session with the schema writes both stores, so a change to either one can be
        // tested.
        std::unique_ptr<BridgeHarness> bridge = bridgeIn(desktop("KDE"));
        ASSERT_EQ(bridge->vpnCall("startVpn", connectArguments(c.mode)).value, EncodableValue(true));
        port = bridge->vpn().localProxy()->boundPort();
        EXPECT_EQ(bridge->vpnCall("getSystemProxyState").value, stateOf("desktop", false));

        changeFromOutside(c.change);
        // Confirms that the outside change really took effect before the state is queried.
        EXPECT_FALSE(c.ours());
        EXPECT_EQ(bridge->vpnCall("getSystemProxyState").value, stateOf("desktop", true));
        // A second query still reports the change, but the note is logged only once, as counted
        // below.
        EXPECT_EQ(bridge->vpnCall("getSystemProxyState").value, stateOf("desktop", true));
        const std::vector<std::string> notes = bridge->log.texts(LogLevel::Info);
        EXPECT_EQ(std::count(notes.begin(), notes.end(), "系统代理设置已被其他程序更改"), 1);
        EXPECT_TRUE(bridge->log.texts(LogLevel::Error).empty());

        // The restore rewrites every store, so the value is ours again and the changed flag
        // clears.
        EXPECT_EQ(bridge->vpnCall("restoreSystemProxy").value, EncodableValue(true));
        EXPECT_TRUE(c.ours());
        EXPECT_EQ(bridge->vpnCall("getSystemProxyState").value, stateOf("desktop", false));

        ASSERT_EQ(bridge->vpnCall("stopVpn").value, EncodableValue(true));
        // After the disconnect, the same change is neither reported nor undone, and the restore
        // leaves both files byte for byte as the outside change left them.
        changeFromOutside(c.change);
        const std::string storesAfterChange = storeFiles();
        EXPECT_EQ(bridge->vpnCall("getSystemProxyState").value, stateOf("none", false));
        EXPECT_EQ(bridge->vpnCall("restoreSystemProxy").value, EncodableValue(false));
        EXPECT_EQ(storeFiles(), storesAfterChange);
    }
}

// The restore goes the connect's own way: same log lines, and a refusal answers false.
TEST_F(SystemProxyStateTest, RestoreLogsLikeTheConnectAndReportsARefusal)
{
    // The default harness uses the recording backend, whose commands land in journal.
    BridgeHarness bridge;  // the recording backend: every change lands in the journal
    ASSERT_EQ(bridge.vpnCall("startVpn", connectArguments()).value, EncodableValue(true));
    // Clearing the log and journal after the connect leaves only the restore's lines and commands
    // to check.
    bridge.log.clear();
    bridge.journal->clear();
    EXPECT_EQ(bridge.vpnCall("restoreSystemProxy").value, EncodableValue(true));
    // The restore sends the one PAC command the connect sends.
    EXPECT_EQ(bridge.journal->taken(), (std::vector<Command>{{"proxy-config", "auto", routePacUrl()}}));
    for (const std::string& line :
         {"正在设置PAC: " + routePacUrl(), "成功设置系统PAC为: " + routePacUrl(), std::string("系统PAC设置成功")})
        EXPECT_TRUE(bridge.log.contains(LogLevel::Info, line)) << line;

    // Any command with "auto" among its arguments is now refused by the journal, so the restore's
    // PAC write fails.
    bridge.journal->fail("auto");
    EXPECT_EQ(bridge.vpnCall("restoreSystemProxy").value, EncodableValue(false));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, "设置系统PAC失败"));
    // A failed restore leaves the connection up; the disconnect still resets.
    EXPECT_EQ(bridge.vpnCall("isVpnConnected").value, EncodableValue(true));
    // The journal is cleared so that its last entry after the stop is the reset to "none".
    bridge.journal->clear();
    ASSERT_EQ(bridge.vpnCall("stopVpn").value, EncodableValue(true));
    EXPECT_EQ(bridge.journal->taken().back(), (Command{"proxy-config", "none"}));
}

TEST(DesktopProxyReader, ReadsKConfigAndGSettingsTextAsTheToolsWriteIt)
{
    const std::map<std::string, std::string> group = DesktopProxyReader::kdeProxyGroup(
        "[General]\nProxyType=9\n\n[Proxy Settings]\n# note\nProxyType[$i]=1\nhttpProxy=http://h 8080\n"
        "Proxy Config Script=\\shttp://a/b\\\\c.pac \nNoProxyFor = x\n[Proxy Settings][Sub]\nProxyType=7\n");
    EXPECT_EQ(group, (std::map<std::string, std::string>{{"ProxyType", "1"},
                                                         {"httpProxy", "http://h 8080"},
                                                         {"Proxy Config Script", " http://a/b\\c.pac"},
                                                         {"NoProxyFor", "x"}}));

    const std::map<std::string, std::string> values = DesktopProxyReader::gsettingsProxyValues(
        "org.gnome.system.proxy mode 'auto'\norg.gnome.system.proxy autoconfig-url \"http://a/it's.pac\"\n"
        "org.gnome.system.proxy.http host '127.0.0.1'\norg.gnome.system.proxy.http port 20888\n"
        "org.gnome.system.proxy.socks port 0\norg.gnome.system.proxyx mode 'none'\n");
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"mode", "auto"},
                                                          {"autoconfig-url", "http://a/it's.pac"},
                                                          {"http.host", "127.0.0.1"},
                                                          {"http.port", "20888"},
                                                          {"socks.port", "0"}}));
}

}  // namespace
}  // namespace tavonix::bridge::testing
