// The record of what a run changed in the system, kept around the bridge's backends, and its restore
// at the next start.
#include "bridge/dns/command_dns_changer.h"
#include "bridge/dns/dns_commands.h"
#include "bridge/dns/dns_settings.h"
#include "bridge/dns/elevating_dns_changer.h"
#include "bridge/restore/change_recording_proxy_config.h"
#include "bridge/restore/recorded_change_restore.h"
#include "bridge/restore/system_change_record.h"
#include "bridge/system_proxy/system_proxy_settings.h"
#include "fake_install_location.h"
#include "fake_process_elevation.h"
#include "fixed_adapter_source.h"
#include "recording_command_runner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tavonix::bridge;
using Change = SystemChangeRecord::Change;
using tavonix::bridge::testing::AdapterList;
using tavonix::bridge::testing::connectedEthernet;
using tavonix::bridge::testing::FixedAdapterSource;
using Names = std::vector<std::string>;

namespace {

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

}  // namespace
