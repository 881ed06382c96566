// The shell's own pieces: banner, change record kept around the bridge's backends, hand-over
// between instances over a real local socket, log redirection in a child process.
#include "bridge/dns/command_dns_changer.h"
#include "bridge/dns/dns_commands.h"
#include "bridge/dns/dns_settings.h"
#include "bridge/dns/elevating_dns_changer.h"
#include "bridge/restore/change_recording_proxy_config.h"
#include "bridge/restore/recorded_change_restore.h"
#include "bridge/restore/system_change_record.h"
#include "bridge/system_proxy/system_proxy_settings.h"
#include "event_loop_watchdog.h"
#include "runner/code_loading_rules.h"
#include "runner/command_line_action.h"
#include "runner/instance_server_name.h"
#include "runner/log_file.h"
#include "runner/runtime_folder.h"
#include "runner/single_instance.h"
#include "runner/start_banner.h"
#include "runner/user_home.h"
#include "tests/bridge/fake_install_location.h"
#include "tests/bridge/fake_process_elevation.h"
#include "tests/bridge/fixed_adapter_source.h"
#include "tests/bridge/recording_command_runner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace tavonix::runner;
using tavonix::bridge::ChangeRecordingProxyConfig;
using tavonix::bridge::RestoringRights;
using tavonix::bridge::SystemChangeRecord;
using Change = SystemChangeRecord::Change;
using tavonix::bridge::NetworkAdapter;
using tavonix::bridge::testing::AdapterList;
using tavonix::bridge::testing::connectedEthernet;
using tavonix::bridge::testing::FixedAdapterSource;
using Names = std::vector<std::string>;

namespace {

TEST(StartBanner, HasTheFixedWidthEnglishTime)
{
    std::tm time{};
    time.tm_year = 2025 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 9;
    time.tm_wday = 0;
    time.tm_hour = 9;
    time.tm_min = 5;
    time.tm_sec = 3;
    EXPECT_EQ(startBanner(time), "\n\n=== Application started at Sun Mar  9 09:05:03 2025\n===\n");
}

// Seen by the wrappers: what the system was asked, and whether the note existed at that moment.
struct ObservedSystem {
    SystemChangeRecord* record = nullptr;
    std::vector<std::string> calls;
    bool fail = false;
    std::string userSettings;  // what a restoring backend found before its change
    std::string adopted;
};

struct FakeProxyConfig : tavonix::bridge::ProxyConfigBackend {
    explicit FakeProxyConfig(ObservedSystem& s) : system(s) {}
    std::optional<std::string> useAutoConfigUrl(const std::string& url) override
    {
        system.calls.push_back("auto " + url + (system.record->has(Change::Pac) ? " noted" : " unnoted"));
        return system.fail ? std::optional<std::string>("refused") : std::nullopt;
    }
    std::optional<std::string> useProxyServer(const std::string& host, std::uint16_t port) override
    {
        system.calls.push_back("manual " + host + ":" + std::to_string(port)
                               + (system.record->has(Change::GlobalProxy) ? " noted" : " unnoted"));
        return system.fail ? std::optional<std::string>("refused") : std::nullopt;
    }
    std::optional<std::string> useDirect() override
    {
        system.calls.push_back("direct");
        return system.fail ? std::optional<std::string>("refused") : std::nullopt;
    }
    std::string previousSettings() const override { return system.userSettings; }
    void adoptPreviousSettings(const std::string& saved) override { system.adopted = saved; }
    ObservedSystem& system;
};

struct FakeCommands : tavonix::bridge::CommandRunner {
    explicit FakeCommands(ObservedSystem& s) : system(s) {}
    bool run(const std::vector<std::string>& command) override
    {
        system.calls.push_back(command.at(1) + (system.record->has(Change::Dns) ? " noted" : " unnoted"));
        return !system.fail;
    }
    ObservedSystem& system;
};

void silent(tavonix::bridge::LogLevel, std::string_view) {}

class ChangeRecordTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("data/system_changes_pending")); }

    // The DNS settings as the native bridge keeps them: the adapters a reset would hand back go
    // into the record.
    std::unique_ptr<tavonix::bridge::DnsSettings> recordedDns(
        SystemChangeRecord& record, std::unique_ptr<tavonix::bridge::AdapterDnsChanger> changer)
    {
        auto dns = std::make_unique<tavonix::bridge::DnsSettings>(std::make_unique<FixedAdapterSource>(adapters),
                                                                  std::move(changer), silent);
        dns->setResetDueListener([&record](const Names& due) { record.setDnsAdapters(due); });
        return dns;
    }
    std::unique_ptr<tavonix::bridge::DnsSettings> recordedDns(SystemChangeRecord& record, ObservedSystem& system)
    {
        return recordedDns(
            record, std::make_unique<tavonix::bridge::CommandDnsChanger>(std::make_unique<FakeCommands>(system)));
    }

    QTemporaryDir dir;
    std::shared_ptr<AdapterList> adapters = std::make_shared<AdapterList>(
        std::vector<NetworkAdapter>{connectedEthernet("eth0"), connectedEthernet("wlan0")});
    // Restores through `restoringDns` and a proxy configuration no test here writes; `dnsChange` carries what is left.
    bool restore(SystemChangeRecord& record)
    {
        ObservedSystem untouched;
        tavonix::bridge::SystemProxySettings proxySettings(std::make_unique<FakeProxyConfig>(untouched), silent);
        return restoreRecordedChanges(record, {proxySettings, *restoringDns, dnsChange}, silent);
    }

    tavonix::bridge::DnsChange dnsChange;
    std::unique_ptr<tavonix::bridge::DnsSettings> restoringDns;
};

TEST_F(ChangeRecordTest, NoteIsWrittenBeforeChangesAndRemovedAfterResets)
{
    SystemChangeRecord record(path());
    ObservedSystem system;
    system.record = &record;
    ChangeRecordingProxyConfig proxy(std::make_unique<FakeProxyConfig>(system), record);
    *adapters = std::vector<NetworkAdapter>{connectedEthernet("eth0")};
    const auto dns = recordedDns(record, system);

    EXPECT_FALSE(proxy.useAutoConfigUrl("http://web/app/route.pac"));
    EXPECT_TRUE(dns->setDnsServer(dnsChange, "1.1.1.1"));
    // What a crash now leaves behind, as the next start reads it.
    EXPECT_TRUE(SystemChangeRecord(path()).has(Change::Pac));
    EXPECT_EQ(SystemChangeRecord(path()).dnsAdapters(), Names{"eth0"});

    EXPECT_TRUE(dns->resetDns(dnsChange));
    EXPECT_FALSE(proxy.useDirect());
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_EQ(system.calls,
              (std::vector<std::string>{"auto http://web/app/route.pac noted", "dns noted", "revert noted", "direct"}));
}

// The note names the mode in force: each is noted before it is applied and the other one dropped
// once it holds; a refused switch keeps both, since either may be half in place.
TEST_F(ChangeRecordTest, NoteNamesTheProxyModeItSet)
{
    SystemChangeRecord record(path());
    ObservedSystem system;
    system.record = &record;
    system.userSettings = "what the user had";
    ChangeRecordingProxyConfig proxy(std::make_unique<FakeProxyConfig>(system), record);
    const auto noted = [this] {
        const SystemChangeRecord reread(path());
        return std::make_pair(reread.has(Change::Pac), reread.has(Change::GlobalProxy));
    };

    EXPECT_FALSE(proxy.useProxyServer("127.0.0.1", 20888));
    EXPECT_EQ(noted(), std::make_pair(false, true));
    EXPECT_FALSE(proxy.useAutoConfigUrl("http://web/app/route.pac"));
    EXPECT_EQ(noted(), std::make_pair(true, false));
    system.fail = true;
    EXPECT_TRUE(proxy.useProxyServer("127.0.0.1", 20888));
    EXPECT_EQ(noted(), std::make_pair(true, true));
    EXPECT_EQ(SystemChangeRecord(path()).previousProxySettings(), "what the user had");

    system.fail = false;
    EXPECT_FALSE(proxy.useDirect());
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_EQ(system.calls,
              (std::vector<std::string>{"manual 127.0.0.1:20888 noted", "auto http://web/app/route.pac noted",
                                        "manual 127.0.0.1:20888 noted", "direct"}));

    QFile file(path());
    QDir().mkpath(QFileInfo(path()).path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("global\n");
    file.close();
    EXPECT_TRUE(SystemChangeRecord(path()).hasProxyChange()) << "a run that ended in global mode is restored too";
}

TEST_F(ChangeRecordTest, FailedResetsKeepTheNote)
{
    SystemChangeRecord record(path());
    ObservedSystem system;
    system.record = &record;
    ChangeRecordingProxyConfig proxy(std::make_unique<FakeProxyConfig>(system), record);
    const auto dns = recordedDns(record, system);
    proxy.useAutoConfigUrl("http://web/app/route.pac");
    dns->setDnsServer(dnsChange, "1.1.1.1");

    system.fail = true;
    EXPECT_TRUE(proxy.useDirect());
    EXPECT_FALSE(dns->resetDns(dnsChange));
    SystemChangeRecord reread(path());
    EXPECT_TRUE(reread.has(Change::Pac));
    EXPECT_EQ(reread.dnsAdapters(), (Names{"eth0", "wlan0"}));
}

// The consent prompt may wait long: a crash meanwhile must still lead to a reset, while a refused
// prompt, which changed nothing, leaves nothing to reset (and so no prompt at the next start).
TEST_F(ChangeRecordTest, ARefusedPromptLeavesNoDnsInTheRecord)
{
    SystemChangeRecord record(path());
    auto runs = std::make_shared<tavonix::bridge::testing::SystemJournal>();
    auto script = std::make_shared<tavonix::bridge::testing::ElevationScript>();
    Names notedWhileAsking;
    script->consent = [&](const Names&) {
        notedWhileAsking = SystemChangeRecord(path()).dnsAdapters();
        return tavonix::bridge::ProcessElevation::Run{tavonix::bridge::ProcessElevation::Run::Outcome::Declined, 0,
                                                      1223};
    };
    auto changer = std::make_unique<tavonix::bridge::ElevatingDnsChanger>(
        std::make_unique<tavonix::bridge::testing::FakeProcessElevation>(script),
        std::make_unique<tavonix::bridge::testing::FakeInstallLocation>(),
        std::make_unique<tavonix::bridge::CommandDnsChanger>(
            std::make_unique<tavonix::bridge::testing::RecordingCommandRunner>(runs)),
        silent);
    const auto dns = recordedDns(record, std::move(changer));

    EXPECT_EQ(dns->trySetDnsServer(dnsChange, "8.8.8.8"), tavonix::bridge::DnsSettings::SetResult::Declined);
    EXPECT_EQ(notedWhileAsking, (Names{"eth0", "wlan0"}));
    EXPECT_FALSE(SystemChangeRecord(path()).has(Change::Dns));
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(runs->taken().empty());
}

TEST_F(ChangeRecordTest, AdapterNamesSurviveTheFileWhateverTheyHold)
{
    const Names names{"Wi-Fi \"Home\" 2", "Ethernet 100%", "pac", "dns", "a\nb", "以太网 2"};
    {
        SystemChangeRecord record(path());
        record.setDnsAdapters(names);
    }
    SystemChangeRecord reread(path());
    EXPECT_EQ(reread.dnsAdapters(), names);
    EXPECT_FALSE(reread.has(Change::Pac));
    reread.setDnsAdapters({});
    EXPECT_FALSE(QFile::exists(path()));
}

// A run that went away while adapters held the service's DNS server: the next start hands back
// exactly those, the one that went down meanwhile too, and keeps in the record what failed.
TEST_F(ChangeRecordTest, RestoreResetsExactlyTheRecordedAdapters)
{
    *adapters = std::vector<NetworkAdapter>{{"eth0", "Intel(R) Ethernet", NetworkAdapter::kTypeEthernet, false, false},
                                            connectedEthernet("eth1"),
                                            connectedEthernet("wlan0")};
    auto runs = std::make_shared<tavonix::bridge::testing::SystemJournal>();
    restoringDns = std::make_unique<tavonix::bridge::DnsSettings>(
        std::make_unique<FixedAdapterSource>(adapters),
        std::make_unique<tavonix::bridge::testing::RecordingCommandRunner>(runs), silent);
    {
        SystemChangeRecord record(path());
        record.setDnsAdapters({"eth0", "usb0", "wlan0"});
    }
    runs->fail("wlan0");
    SystemChangeRecord record(path());
    EXPECT_FALSE(restore(record));
    EXPECT_EQ(runs->taken(), (std::vector<Names>{{"resolvectl", "revert", "eth0"}, {"resolvectl", "revert", "wlan0"}}));
    EXPECT_EQ(SystemChangeRecord(path()).dnsAdapters(), Names{"wlan0"}) << "usb0 is gone, eth0 was reset";

    // The next start, with wlan0 working again.
    SystemChangeRecord again(path());
    auto working = std::make_shared<tavonix::bridge::testing::SystemJournal>();
    restoringDns = std::make_unique<tavonix::bridge::DnsSettings>(
        std::make_unique<FixedAdapterSource>(adapters),
        std::make_unique<tavonix::bridge::testing::RecordingCommandRunner>(working), silent);
    EXPECT_TRUE(restore(again));
    EXPECT_EQ(working->taken(), (std::vector<Names>{{"resolvectl", "revert", "wlan0"}}));
    EXPECT_FALSE(QFile::exists(path()));
}

// A record that says DNS was changed but not where (unreadable): every connected physical adapter.
TEST_F(ChangeRecordTest, RestoreOfUnnamedAdaptersResetsEveryConnectedPhysicalOne)
{
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("dns\n");
    file.close();
    *adapters = std::vector<NetworkAdapter>{connectedEthernet("eth0"),
                                            connectedEthernet("docker0 Virtual"),
                                            {"eth1", "Intel(R) Ethernet", NetworkAdapter::kTypeEthernet, false, false}};
    auto runs = std::make_shared<tavonix::bridge::testing::SystemJournal>();
    restoringDns = std::make_unique<tavonix::bridge::DnsSettings>(
        std::make_unique<FixedAdapterSource>(adapters),
        std::make_unique<tavonix::bridge::testing::RecordingCommandRunner>(runs), silent);

    SystemChangeRecord record(path());
    ASSERT_TRUE(record.has(Change::Dns));
    EXPECT_TRUE(record.dnsAdapters().empty());
    EXPECT_TRUE(restore(record));
    EXPECT_EQ(runs->taken(), (std::vector<Names>{{"resolvectl", "revert", "eth0"}}));
    EXPECT_FALSE(QFile::exists(path()));
}

// A backend that restores the user's own settings: what it found survives an unclean end in the
// record and is handed back to the next run's backend before its reset.
TEST_F(ChangeRecordTest, PreviousProxySettingsReachTheNextRunsReset)
{
    const std::string userSettings = "1\nhttp://intranet/a b%.pac\npac-previous x";
    {
        SystemChangeRecord record(path());
        ObservedSystem system;
        system.record = &record;
        system.userSettings = userSettings;
        ChangeRecordingProxyConfig proxy(std::make_unique<FakeProxyConfig>(system), record);
        EXPECT_FALSE(proxy.useAutoConfigUrl("http://web/app/route.pac"));
    }  // ends without a reset

    SystemChangeRecord record(path());
    EXPECT_TRUE(record.has(Change::Pac));
    EXPECT_EQ(record.previousProxySettings(), userSettings);
    ObservedSystem system;
    system.record = &record;
    ChangeRecordingProxyConfig proxy(std::make_unique<FakeProxyConfig>(system), record);
    EXPECT_FALSE(proxy.useDirect());
    EXPECT_EQ(system.adopted, userSettings);
    EXPECT_FALSE(QFile::exists(path()));
}

// With administrator rights (the per-machine setup's and uninstaller's --quit) the record, which lies
// in the user's writable folder, counts only where it names what to reset: "dns" alone, or a record
// that cannot be read, must not hand every adapter (an administrator's static DNS included) to DHCP
// without a prompt; it stays for the user's own start. With the user's rights "dns" alone still
// resets every connected physical adapter, through the helper's prompt.
TEST_F(ChangeRecordTest, ElevatedRestoreResetsOnlyTheAdaptersTheRecordNames)
{
    using tavonix::bridge::resetDnsCommand;
    *adapters = std::vector<NetworkAdapter>{connectedEthernet("eth0"), connectedEthernet("wlan0")};
    const struct {
        const char* name;
        bool elevated;
        QByteArray record;
        std::vector<Names> resets;
        Names proxyCalls;
        bool restored;
        bool recordUntouched;
    } cases[] = {
        {"dns alone, elevated", true, "dns\n", {}, {}, false, true},
        {"proxy and dns alone, elevated", true, "pac\ndns\n", {}, {"direct"}, false, true},
        {"unreadable, elevated", true, "dns-adapter eth0\ngarbage\n", {}, {}, false, true},
        {"named adapter, elevated", true, "dns-adapter wlan0\n", {resetDnsCommand("wlan0")}, {}, true, false},
        {"dns alone, user", false, "dns\n", {resetDnsCommand("eth0"), resetDnsCommand("wlan0")}, {}, true, false},
    };
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    for (const auto& c : cases) {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.record);
        file.close();
        auto runs = std::make_shared<tavonix::bridge::testing::SystemJournal>();
        auto script = std::make_shared<tavonix::bridge::testing::ElevationScript>();
        script->elevated = c.elevated;
        script->consent = tavonix::bridge::testing::runsTheHelper(
            std::make_shared<FixedAdapterSource>(adapters),
            std::make_shared<tavonix::bridge::CommandDnsChanger>(
                std::make_unique<tavonix::bridge::testing::RecordingCommandRunner>(runs)));
        SystemChangeRecord record(path());
        ObservedSystem system;
        system.record = &record;
        tavonix::bridge::SystemBackends backends{
            std::make_unique<FakeProxyConfig>(system),
            std::make_unique<FixedAdapterSource>(adapters),
            std::make_unique<tavonix::bridge::testing::RecordingCommandRunner>(runs),
            std::make_unique<tavonix::bridge::testing::FakeProcessElevation>(script),
            std::make_unique<tavonix::bridge::testing::FakeInstallLocation>(),
            nullptr};

        EXPECT_EQ(restoreRecordedChanges(record, std::move(backends)), c.restored) << c.name;
        EXPECT_EQ(runs->taken(), c.resets) << c.name;
        EXPECT_EQ(system.calls, c.proxyCalls) << c.name;
        if (c.elevated) {
            EXPECT_TRUE(script->prompts().empty()) << c.name;
        }
        QFile kept(path());
        EXPECT_EQ(kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray(),
                  c.recordUntouched ? c.record : QByteArray())
            << c.name;
        QFile::remove(path());
    }
}

TEST_F(ChangeRecordTest, UnreadableNoteCountsAsEveryChangeOfEveryAdapter)
{
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("dns-adapter eth0\ngarbage\n");
    file.close();
    SystemChangeRecord record(path());
    EXPECT_TRUE(record.has(Change::Pac));
    EXPECT_TRUE(record.has(Change::GlobalProxy));
    EXPECT_TRUE(record.has(Change::Dns));
    EXPECT_TRUE(record.dnsAdapters().empty()) << "an unreadable record cannot tell which adapters";
    record.clearAll();
    EXPECT_FALSE(QFile::exists(path()));
}

// An elevated start takes code only from the program's own folder and the system's: Qt's variables
// that name code are dropped (Windows compares names without regard to case), libraries are not
// looked for in the current folder or PATH, and Qt reads no options from the command line.
TEST(CodeLoadingRules, ElevatedStartIgnoresWhatTheUserNamesAsCode)
{
    const Names environment{"PATH",
                            "QT_PLUGIN_PATH",
                            "qt_qpa_platform_plugin_path",
                            "QML2_IMPORT_PATH",
                            "QT_SCALE_FACTOR",
                            "QT_PLUGIN_PATHS",
                            "Qt_Style_Override",
                            "TAVONIX_WEB_BASE",
                            "QT_OPENGL_DLL",
                            "QT_QPA_PLATFORM"};
    const CodeLoadingRules elevated = CodeLoadingRules::forProcess(true);
    EXPECT_EQ(elevated.variablesToRemove(environment),
              (Names{"QT_PLUGIN_PATH", "qt_qpa_platform_plugin_path", "QML2_IMPORT_PATH", "Qt_Style_Override",
                     "QT_OPENGL_DLL", "QT_QPA_PLATFORM"}));
    EXPECT_TRUE(elevated.searchesProgramAndSystemFoldersOnly);
    EXPECT_FALSE(elevated.qtReadsCommandLineOptions);

    const CodeLoadingRules user = CodeLoadingRules::forProcess(false);
    EXPECT_TRUE(user.variablesToRemove(environment).empty());
    EXPECT_FALSE(user.searchesProgramAndSystemFoldersOnly);
    EXPECT_TRUE(user.qtReadsCommandLineOptions);
}

TEST(CommandLineAction, OnlyAnOptionStandingAloneIsOne)
{
    const struct {
        QStringList arguments;
        CommandLineAction action;
    } cases[] = {
        {{}, CommandLineAction::Run},
        {{QStringLiteral("tavonix://auth/callback?state=1")}, CommandLineAction::Run},
        {{QStringLiteral("--version")}, CommandLineAction::PrintVersion},
        {{QStringLiteral("--quit")}, CommandLineAction::QuitRunningInstance},
        {{QStringLiteral("--Version")}, CommandLineAction::Run},
        {{QStringLiteral("tavonix://auth/callback?x=--quit")}, CommandLineAction::Run},
        {{QStringLiteral("tavonix://auth/callback"), QStringLiteral("--quit")}, CommandLineAction::Run},
        {{QStringLiteral("--version"), QStringLiteral("--quit")}, CommandLineAction::Run},
        {{QStringLiteral("--dns-helper"), QStringLiteral("reset"), QStringLiteral("eth0")},
         CommandLineAction::DnsHelper},
        {{QStringLiteral("--dns-helper")}, CommandLineAction::DnsHelper},  // the helper refuses it
        {{QStringLiteral("tavonix://auth/callback"), QStringLiteral("--dns-helper")}, CommandLineAction::Run},
        {{QStringLiteral("tavonix://x?--dns-helper")}, CommandLineAction::Run},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandLineActionOf(c.arguments), c.action) << c.arguments.join(QLatin1Char(' ')).toStdString();
}

// What a launcher that does not escape quotes makes of a crafted link: the link and options behind it.
TEST(CommandLineAction, QtReadsNoOptionsBesideALink)
{
    const QString link = QStringLiteral("tavonix://auth/callback?state=1");
    const struct {
        QStringList arguments;
        int qtCount;
    } cases[] = {
        {{}, 1},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen")}, 3},
        {{link}, 1},
        {{link, QStringLiteral("-platformpluginpath"), QStringLiteral("/tmp/x")}, 1},
        {{QStringLiteral("-style"), QStringLiteral("x"), QStringLiteral("TAVONIX://auth/callback")}, 1},
        // `tavonix:x" -platformpluginpath "\\host\share` behind a launcher's unescaped quotes.
        {{QStringLiteral("tavonix:x"), QStringLiteral("-platformpluginpath"), QStringLiteral("\\\\host\\share")}, 1},
        {{QStringLiteral("Tavonix:"), QStringLiteral("-style"), QStringLiteral("x")}, 1},
        {{QStringLiteral("-style"), QStringLiteral("x"), QStringLiteral("TAVONIX:/x")}, 1},
        // Only an argument that starts with the scheme counts.
        {{QStringLiteral("-style"), QStringLiteral("tavonixx:y")}, 3},
        {{QStringLiteral("-style"), QStringLiteral("x-tavonix:y")}, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(argumentCountForQt(int(c.arguments.size()) + 1, c.arguments), c.qtCount)
            << c.arguments.join(QLatin1Char(' ')).toStdString();
    }
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        running.onLink = [this](const QString& link) { links << link; };
        running.onShowRequest = [this] { ++showRequests; };
        ASSERT_TRUE(running.listen());
    }

    // A later start runs in this process too: its blocking hand-over needs the running side to
    // answer, so it runs while the event loop is spun by the watchdog.
    bool handOver(const QStringList& arguments) { return SingleInstance(name).handOverToRunningInstance(arguments); }

    QTemporaryDir dir;
    QString name = dir.filePath(QStringLiteral("instance"));
    SingleInstance running{name};
    QStringList links;
    int showRequests = 0;
};

TEST_F(SingleInstanceTest, LaterStartHandsOverItsLinkOrAShowRequest)
{
    EXPECT_TRUE(handOver({QStringLiteral("--x"), QStringLiteral("tavonix://auth/callback?code=7")}));
    ASSERT_TRUE(runEventLoopUntil([&] { return !links.isEmpty(); }));
    EXPECT_EQ(links, QStringList{QStringLiteral("tavonix://auth/callback?code=7")});

    EXPECT_TRUE(handOver({}));
    ASSERT_TRUE(runEventLoopUntil([&] { return showRequests == 1; }));
}

TEST_F(SingleInstanceTest, OversizedAndUnknownRequestsAreIgnored)
{
    for (const QByteArray& message :
         {QByteArray(SingleInstance::kMaxMessageSize + 10, 'a'), QByteArray("rm -rf /\n")}) {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(message);
        socket.flush();
        ASSERT_TRUE(runEventLoopUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    }
    EXPECT_TRUE(links.isEmpty());
    EXPECT_EQ(showRequests, 0);
    // Still serving afterwards.
    EXPECT_TRUE(handOver({QStringLiteral("tavonix://auth/callback")}));
    ASSERT_TRUE(runEventLoopUntil([&] { return links.size() == 1; }));
}

TEST(SingleInstance, NobodyRunningMeansNoHandOverAndAStaleNameIsTakenOver)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("instance"));
    QFile stale(name);  // left behind by a killed run
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance first(name);
    EXPECT_FALSE(first.handOverToRunningInstance({}));
    EXPECT_TRUE(first.listen());
}

// Another local user's program that took the instance's name first: a real listener running as
// "nobody" (the test needs root to become it). A later start must tell it nothing, not give up as if
// the program were running, and --quit must not wait on it.
TEST(SingleInstance, ListenerOfAnotherUserHearsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    const std::string name = dir.filePath(QStringLiteral("instance")).toStdString();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    std::cout.flush();
    const pid_t impostor = fork();
    ASSERT_GE(impostor, 0);
    if (impostor == 0) {
        // Takes two connections (the hand-over and --quit) and reports how many bytes they carried.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(3);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0)
            _exit(4);
        long received = 0;
        (void)!::write(report[1], &received, sizeof received);  // listening
        for (int connection = 0; connection < 2; ++connection) {
            const int peer = ::accept(listener, nullptr, nullptr);
            char buffer[256];
            for (ssize_t got; (got = ::read(peer, buffer, sizeof buffer)) > 0;)
                received += got;
            ::close(peer);
        }
        (void)!::write(report[1], &received, sizeof received);
        _exit(0);
    }
    ::close(report[1]);
    long received = -1;
    ASSERT_EQ(::read(report[0], &received, sizeof received), ssize_t(sizeof received)) << "the impostor did not listen";

    SingleInstance later(QString::fromStdString(name));
    EXPECT_FALSE(later.handOverToRunningInstance({QStringLiteral("tavonix://auth/callback?code=secret")}));
    EXPECT_TRUE(later.askRunningInstanceToQuit(5000));
    ASSERT_EQ(::read(report[0], &received, sizeof received), ssize_t(sizeof received));
    EXPECT_EQ(received, 0) << "bytes sent to another user's listener";
    ::close(report[0]);
    int status = 0;
    waitpid(impostor, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Sets an environment variable for one scope.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvironmentValue() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// The account's home as the password database has it, as HOME may be missing or unusable.
std::filesystem::path accountHome()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? std::filesystem::path(entry->pw_dir) : std::filesystem::path();
}

// Without a runtime folder the name lies in a private folder of the user's cache, never in /tmp;
// a folder of ours that an older version left open to others is closed.
TEST(InstanceServerName, RuntimeFolderOrAPrivateFolderOfTheUsersOwn)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "run");
    {
        const EnvironmentValue runtime("XDG_RUNTIME_DIR", (root / "run").c_str());
        EXPECT_EQ(instanceServerName().value_or(QString()).toStdString(), (root / "run" / "tavonix.instance").string());
    }
    const EnvironmentValue noRuntime("XDG_RUNTIME_DIR", nullptr);
    const std::string cacheHome = (root / "cache").string();
    const struct {
        const char* cacheHome;
        std::filesystem::path folder;
    } cases[] = {
        {nullptr, root / "home" / ".cache" / "tavonix-runtime"},
        {cacheHome.c_str(), root / "cache" / "tavonix-runtime"},
    };
    std::filesystem::create_directories(root / "home");
    const EnvironmentValue home("HOME", (root / "home").c_str());
    for (const auto& c : cases) {
        const EnvironmentValue cache("XDG_CACHE_HOME", c.cacheHome);
        // A full path: a bare name would land in the shared temporary folder.
        const std::filesystem::path name = instanceServerName().value_or(QString()).toStdString();
        EXPECT_TRUE(name.is_absolute()) << name;
        EXPECT_EQ(name.parent_path(), c.folder) << name;
        EXPECT_EQ(modeOf(c.folder), 0700u);
        ::chmod(c.folder.c_str(), 0755);
        instanceServerName();
        EXPECT_EQ(modeOf(c.folder), 0700u);
    }
}

// Without XDG_RUNTIME_DIR Qt would make /tmp/runtime-<user>, where another user may have put a
// folder first: before Qt starts it is pointed at the program's private stand-in, which Qt then
// uses, while the instance's name stays the one a start without it has. A set one stays.
TEST(RuntimeFolder, UnsetRuntimeFolderBecomesThePrivateStandIn)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "run");
    const EnvironmentValue home("HOME", (root / "home").c_str());
    const EnvironmentValue cache("XDG_CACHE_HOME", nullptr);
    const std::filesystem::path standIn = root / "home" / ".cache" / "tavonix-runtime";
    {
        const EnvironmentValue runtime("XDG_RUNTIME_DIR", (root / "run").c_str());
        provideRuntimeFolder();
        EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), (root / "run").string());
    }
    const EnvironmentValue noRuntime("XDG_RUNTIME_DIR", nullptr);
    const std::optional<QString> nameWithout = instanceServerName();
    ASSERT_TRUE(nameWithout.has_value());

    provideRuntimeFolder();
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), standIn.string());
    EXPECT_EQ(modeOf(standIn), 0700u);
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString(), standIn.string());
    EXPECT_EQ(instanceServerName(), nameWithout);
}

// A HOME that is missing, relative or no folder must not turn into a relative name (which the
// socket layer puts into /tmp): the account's home takes its place. A cache folder of another's,
// or none at all, means no name, and the program runs without the instance check.
TEST(InstanceServerName, UnusableHomeFallsBackOnTheAccountsHomeOrNoName)
{
    const EnvironmentValue noRuntime("XDG_RUNTIME_DIR", nullptr);
    const std::filesystem::path account = accountHome();
    ASSERT_FALSE(account.empty());
    const std::string notAFolder = (account / "no-such-folder-of-tavonix").string();
    const char* homes[] = {nullptr, "", "relative/home", notAFolder.c_str()};
    QTemporaryDir dir;
    const std::string cacheOfOurs = (std::filesystem::path(dir.path().toStdString()) / "cache").string();
    for (const char* homeValue : homes) {
        const EnvironmentValue home("HOME", homeValue);
        // The account's home stays untouched: the cache folder is given, and only HOME is under test here.
        const EnvironmentValue cache("XDG_CACHE_HOME", cacheOfOurs.c_str());
        const std::optional<QString> name = instanceServerName();
        ASSERT_TRUE(name.has_value()) << (homeValue ? homeValue : "(unset)");
        EXPECT_TRUE(name->startsWith(QString::fromStdString(cacheOfOurs + "/tavonix-runtime/"))) << name->toStdString();
        EXPECT_EQ(userHomeFolder(), account) << (homeValue ? homeValue : "(unset)");
    }
    const std::string relativeCache = "relative-cache";
    const EnvironmentValue cache("XDG_CACHE_HOME", relativeCache.c_str());
    const EnvironmentValue home("HOME", nullptr);
    EXPECT_EQ(userHomeFolder(), account);

    // A folder of another user's in the name's place (root may hand one to nobody; anyone else
    // cannot make one in /): no name.
    std::string foreignCache = "/";
    if (::geteuid() == 0) {
        foreignCache = (std::filesystem::path(dir.path().toStdString()) / "foreign").string();
        std::filesystem::create_directories(foreignCache + "/tavonix-runtime");
        ASSERT_EQ(::chown((foreignCache + "/tavonix-runtime").c_str(), 65534, 65534), 0);
    }
    const EnvironmentValue foreign("XDG_CACHE_HOME", foreignCache.c_str());
    EXPECT_EQ(instanceServerName(), std::nullopt);
}

// Runs `body` in a child process whose standard streams the log takes over.
void inChild(const std::function<void()>& body)
{
    std::cout.flush();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body();
        std::cout.flush();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LogFileRedirect, AppendsBothStreamsInTheStateFolderNeverNextToTheProgram)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    for (int run = 0; run < 2; ++run) {
        inChild([&] {
            setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
            LogFile log;
            log.redirectStandardStreamsToStateFolder();
            std::cout << "out " << run << std::endl;
            std::fprintf(stderr, "err %d\n", run);  // C stdio, as libraries write
            log.reportFailure("fatal");
        });
    }
    EXPECT_EQ(readText(root / "state" / "tavonix" / LogFile::kFileName), "out 0\nerr 0\nfatal\nout 1\nerr 1\nfatal\n");

    // Without XDG_STATE_HOME: under the home, the account's own when HOME is of no use.
    const struct {
        const char* home;
        std::filesystem::path expected;
    } cases[] = {
        {root.c_str(), root / ".local" / "state" / "tavonix"},
        {nullptr, accountHome() / ".local" / "state" / "tavonix"},
        {"relative", accountHome() / ".local" / "state" / "tavonix"},
    };
    const EnvironmentValue noState("XDG_STATE_HOME", nullptr);
    for (const auto& c : cases) {
        const EnvironmentValue home("HOME", c.home);
        EXPECT_EQ(LogFile::stateDirectory(), c.expected) << (c.home ? c.home : "(unset)");
    }
}

// A link in the log's place, say to a file of the user's that the lines would overwrite or to a
// folder's file that someone else reads, is not followed: the program runs without a log.
TEST(LogFileRedirect, RefusesALinkInTheLogsPlace)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    const std::filesystem::path folder = root / "state" / "tavonix";
    std::filesystem::create_directories(folder);
    const std::filesystem::path target = root / "elsewhere";
    {
        std::ofstream existing(target);
        existing << "kept\n";
    }
    ::chmod(target.c_str(), 0644);
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        std::filesystem::remove(folder / LogFile::kFileName);
        std::filesystem::create_symlink(dangling ? root / "missing" : target, folder / LogFile::kFileName);
        inChild([&] {
            LogFile log;
            log.redirectStandardStreams(folder);
            std::cout << "not for the link's target" << std::endl;
        });
        EXPECT_EQ(readText(target), "kept\n");
        EXPECT_EQ(modeOf(target), 0644u);
        EXPECT_FALSE(std::filesystem::exists(root / "missing"));
        EXPECT_TRUE(std::filesystem::is_symlink(folder / LogFile::kFileName));
    }
}

// Several threads log while the log is rotated: every line ends up whole in one of the two files,
// the new file opens with the run's banner, and only the one before is kept.
TEST(LogFileRotation, KeepsEveryLineAndTheBannerAndOnlyOnePreviousPart)
{
    QTemporaryDir dir;
    const std::filesystem::path program = dir.path().toStdString();
    const std::filesystem::path current = program / LogFile::kFileName;
    const std::filesystem::path previous = program / (std::string(LogFile::kFileName) + LogFile::kPreviousSuffix);
    constexpr std::uintmax_t limit = 16 * 1024;
    constexpr int threads = 4;
    constexpr int linesPerThread = 3000;
    {
        std::ofstream stale(previous);
        stale << "stale part\n";
    }
    inChild([&] {
        LogFile log;
        log.redirectStandardStreams(program);
        log.beginRun("\n\n=== banner of this run\n===\n");
        EXPECT_FALSE(log.rotateIfLarger(limit));  // below the limit: nothing moves
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t] {
                for (int n = 0; n < linesPerThread; ++n)
                    std::fprintf(n % 2 ? stdout : stderr, "line %d-%d\n", t, n);
            });
        }
        bool rotated = false;
        while (!rotated)
            rotated = log.rotateIfLarger(limit);
        for (std::thread& writer : writers)
            writer.join();
    });

    const std::string before = readText(previous);
    const std::string after = readText(current);
    EXPECT_TRUE(before.starts_with("\n\n=== banner of this run\n===\n")) << before.substr(0, 200);
    EXPECT_TRUE(after.starts_with("\n\n=== banner of this run\n===\n[")) << after.substr(0, 200);
    EXPECT_NE(after.find("日志已轮换，此前的内容在 tavonix_app.log.1\n"), std::string::npos);
    EXPECT_EQ(before.find("stale part"), std::string::npos);

    std::multiset<std::string> lines;
    for (const std::string* text : {&before, &after}) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("line "))
                lines.insert(line);
        }
    }
    EXPECT_EQ(lines.size(), std::size_t{threads * linesPerThread});
    for (int t = 0; t < threads; ++t) {
        for (int n = 0; n < linesPerThread; ++n)
            ASSERT_EQ(lines.count("line " + std::to_string(t) + "-" + std::to_string(n)), 1u) << t << "-" << n;
    }
}

// The log holds every proxied host and deep link: only its owner reads it, in a folder of the
// program's own that only its owner enters.
TEST(LogFilePermissions, OwnerOnlyFileAndStateFolder)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    const struct {
        const char* name;
        bool folderExists;
    } cases[] = {{"state folder made", false}, {"state folder and log of an earlier version", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path state = root / c.name;
        if (c.folderExists) {
            std::filesystem::create_directories(state / "tavonix");
            ::chmod((state / "tavonix").c_str(), 0755);
            std::ofstream earlier(state / "tavonix" / LogFile::kFileName);  // left by a version that made it 0644
            earlier.close();
            ::chmod((state / "tavonix" / LogFile::kFileName).c_str(), 0644);
        }
        inChild([&] {
            setenv("XDG_STATE_HOME", state.c_str(), 1);
            LogFile log;
            log.redirectStandardStreamsToStateFolder();
            std::cout << "in the state folder" << std::endl;
        });
        EXPECT_EQ(readText(state / "tavonix" / LogFile::kFileName), "in the state folder\n");
        EXPECT_EQ(modeOf(state / "tavonix"), 0700u);
        EXPECT_EQ(modeOf(state / "tavonix" / LogFile::kFileName), 0600u);
    }
}

// A local client sending long request lines as fast as it can: the lines the proxy logs keep the log
// near its limit as they are written, with no periodic check running at all.
TEST(LogFileRotation, LinesThroughTheSinkRotateAsTheyAreWritten)
{
    QTemporaryDir dir;
    const std::filesystem::path program = dir.path().toStdString();
    constexpr std::uintmax_t limit = 512 * 1024;
    const std::string requestLine = "处理 HTTP 请求: GET /" + std::string(24 * 1024, 'a') + " HTTP/1.1";
    inChild([&] {
        LogFile log(limit);
        log.redirectStandardStreams(program);
        log.beginRun("\n\n=== banner\n===\n");
        const tavonix::proxy::LogSink sink = log.lineSink();
        for (int n = 0; n < 100; ++n)  // about 2.4 MB
            sink(tavonix::proxy::LogLevel::Info, requestLine);
    });
    const std::uintmax_t bound = limit + LogFile::kSizeCheckInterval + requestLine.size() + 1;
    const std::filesystem::path current = program / LogFile::kFileName;
    const std::filesystem::path previous = program / (std::string(LogFile::kFileName) + LogFile::kPreviousSuffix);
    ASSERT_TRUE(std::filesystem::exists(previous));
    EXPECT_LE(std::filesystem::file_size(current), bound);
    EXPECT_LE(std::filesystem::file_size(previous), bound);
    EXPECT_GE(std::filesystem::file_size(previous), limit);
}

}  // namespace
