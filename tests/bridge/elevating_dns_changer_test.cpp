// Changing DNS from a process without administrator rights: whether to ask, asking once per set and
// once per reset through the program's helper mode, and what a refused or failed prompt leaves.
#include "bridge/dns/command_dns_changer.h"
#include "bridge/dns/dns_change.h"
#include "bridge/dns/dns_commands.h"
#include "bridge/dns/dns_settings.h"
#include "bridge/dns/elevating_dns_changer.h"
#include "fake_install_location.h"
#include "fake_process_elevation.h"
#include "fixed_adapter_source.h"
#include "recording_command_runner.h"
#include "recording_log.h"

#include <gtest/gtest.h>

namespace tavonix::bridge::testing {
namespace {

using Arguments = std::vector<std::string>;
using Commands = std::vector<std::vector<std::string>>;
using Outcome = ProcessElevation::Run::Outcome;

// Fixture that builds a DnsSettings over an ElevatingDnsChanger whose token and consent prompt are
// scripted. The adapter list, command journal and script are shared pointers, so the test can
// still read and steer them after the code under test takes ownership.
class ElevatedDnsTest : public ::testing::Test {
protected:
    // The default consent runs the program's helper mode over the same shared adapters and
    // journal. A consented set therefore records the same commands a direct change would. The
    // install location starts as the fake's per-machine default.
    ElevatedDnsTest()
    {
        // The elevated helper sees the same adapters and runs the same tool as a direct change would.
        script->consent =
            runsTheHelper(std::make_shared<FixedAdapterSource>(adapters),
                          std::make_shared<CommandDnsChanger>(std::make_unique<RecordingCommandRunner>(runs)));
        useInstallLocation(std::make_unique<FakeInstallLocation>());
    }

    // Rebuilds the whole DnsSettings, because the changer receives the install location only at
    // construction. noted is cleared so each rebuild starts a fresh record of the listener's
    // calls.
    void useInstallLocation(std::unique_ptr<InstallLocation> location)
    {
        auto changer = std::make_unique<ElevatingDnsChanger>(
            std::make_unique<FakeProcessElevation>(script), std::move(location),
            std::make_unique<CommandDnsChanger>(std::make_unique<RecordingCommandRunner>(runs)), log.sink());
        dns = std::make_unique<DnsSettings>(std::make_unique<FixedAdapterSource>(adapters), std::move(changer),
                                            log.sink());
        noted.clear();
        // The listener appends every adapter list that DnsSettings reports as due for a reset, in
        // call order; tests compare noted against that sequence.
        dns->setResetDueListener([this](const std::vector<std::string>& due) { noted.push_back(due); });
    }

    // Two connected physical adapters and a Hyper-V virtual one. setBoth and resetBoth name only
    // the first two, so every test expects the virtual adapter to be skipped.
    std::shared_ptr<AdapterList> adapters = std::make_shared<AdapterList>(std::vector<NetworkAdapter>{
        connectedEthernet("Ethernet 2"),
        connectedWireless("Wi-Fi 2"),
        {"vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", NetworkAdapter::kTypeEthernet, true, true}});
    // Journal of commands that actually ran, whether the changer ran them directly or the helper's
    // changer did.
    std::shared_ptr<SystemJournal> runs = std::make_shared<SystemJournal>();
    std::shared_ptr<ElevationScript> script = std::make_shared<ElevationScript>();
    RecordingLog log;
    // The state DnsSettings carries from call to call: the adapters it changed, and whether a
    // reset is due.
    DnsChange change;
    std::unique_ptr<DnsSettings> dns;
    std::vector<std::vector<std::string>> noted;
    // Expected commands in adapter-list order; the reset list mirrors the set list.
    const Commands setBoth{setDnsCommand("Ethernet 2", "8.8.8.8"), setDnsCommand("Wi-Fi 2", "8.8.8.8")};
    const Commands resetBoth{resetDnsCommand("Ethernet 2"), resetDnsCommand("Wi-Fi 2")};
};

// An elevated token takes the direct path. The reset commands are appended to the set commands in
// one journal, and the script records no prompt.
TEST_F(ElevatedDnsTest, AnElevatedProcessChangesTheAdaptersItselfWithoutAPrompt)
{
    script->elevated = true;
    EXPECT_EQ(dns->trySetDnsServer(change, "8.8.8.8"), DnsSettings::SetResult::Set);
    EXPECT_TRUE(dns->resetDns(change));
    Commands expected = setBoth;
    expected.insert(expected.end(), resetBoth.begin(), resetBoth.end());
    EXPECT_EQ(runs->taken(), expected);
    EXPECT_TRUE(script->prompts().empty());
}

// Each call asks once for the whole adapter list. The arguments are the helper option, the verb,
// every adapter name, and for a set the server last.
TEST_F(ElevatedDnsTest, WithoutRightsEverySetAndResetAsksOnceThroughTheHelper)
{
    EXPECT_EQ(dns->trySetDnsServer(change, "8.8.8.8"), DnsSettings::SetResult::Set);
    EXPECT_EQ(script->prompts(), (std::vector<Arguments>{{"--dns-helper", "set", "Ethernet 2", "Wi-Fi 2", "8.8.8.8"}}));
    EXPECT_EQ(runs->taken(), setBoth);
    EXPECT_TRUE(log.contains(LogLevel::Info, "成功为无线网络适配器 Wi-Fi 2 设置DNS为 8.8.8.8"));
    EXPECT_EQ(change.adapters, (Arguments{"Ethernet 2", "Wi-Fi 2"}));

    // Clearing runs isolates the reset's commands. prompts() is not cleared, so a size of 2 counts
    // the set's prompt plus the reset's.
    runs->clear();
    EXPECT_TRUE(dns->resetDns(change));
    EXPECT_EQ(script->prompts().size(), 2u);
    EXPECT_EQ(script->prompts().back(), (Arguments{"--dns-helper", "reset", "Ethernet 2", "Wi-Fi 2"}));
    EXPECT_EQ(runs->taken(), resetBoth);
    EXPECT_TRUE(change.adapters.empty());
    EXPECT_FALSE(change.resetDue);
}

TEST_F(ElevatedDnsTest, TheHelpersPerAdapterAnswerDecidesWhatIsNotedAsChanged)
{
    // Only Wi-Fi 2's command fails inside the helper. The set still reports Set because Ethernet 2
    // was changed, and only Ethernet 2 is kept.
    runs->fail("Wi-Fi 2");
    EXPECT_EQ(dns->trySetDnsServer(change, "8.8.8.8"), DnsSettings::SetResult::Set);
    EXPECT_EQ(change.adapters, Arguments{"Ethernet 2"});
    EXPECT_FALSE(log.contains(LogLevel::Info, "成功为无线网络适配器 Wi-Fi 2 设置DNS为 8.8.8.8"));
    // Noted before the change with both, after it with the one that was changed.
    EXPECT_EQ(noted, (std::vector<Arguments>{{"Ethernet 2", "Wi-Fi 2"}, {"Ethernet 2"}}));
}

// With no consent the script answers Declined. trySetDnsServer reports this as Declined and
// setDnsServer as false. Each call prompts, so two prompts exist by the later check.
TEST_F(ElevatedDnsTest, ARefusedPromptChangesNothingAndLeavesNoResetToAskFor)
{
    script->consent = nullptr;
    EXPECT_EQ(dns->trySetDnsServer(change, "8.8.8.8"), DnsSettings::SetResult::Declined);
    EXPECT_FALSE(dns->setDnsServer(change, "8.8.8.8"));
    EXPECT_TRUE(runs->taken().empty());
    EXPECT_TRUE(log.contains(LogLevel::Info, "用户取消了管理员授权，未更改DNS"));
    EXPECT_TRUE(log.texts(LogLevel::Error).empty());
    EXPECT_FALSE(change.resetDue);
    EXPECT_TRUE(change.adapters.empty());
    ASSERT_FALSE(noted.empty());
    EXPECT_TRUE(noted.back().empty()) << "the record must name no adapter";

    // A reset with no adapters recorded succeeds without prompting.
    EXPECT_TRUE(dns->resetDns(change));
    EXPECT_EQ(script->prompts().size(), 2u) << "one prompt per set, none for a reset with nothing due";
}

// Every way an elevated run can fail must end as Failed with no adapter recorded and no command
// run, and must not be mistaken for a refusal.
TEST_F(ElevatedDnsTest, AFailedElevatedRunChangesNothing)
{
    struct Case {
        const char* name;
        ProcessElevation::Run run;
        std::string logLine;
    };
    // The exit code is read as one bit per requested adapter. With two adapters, 0b11 marks both
    // as failed, while 0b100 sets a bit that no adapter stands behind. For "not started", the last
    // field is the number the error line shows.
    const std::vector<Case> cases{
        {"not started", {Outcome::Failed, 0, 2}, "无法以管理员权限运行DNS设置: 2"},
        {"arguments refused",
         {Outcome::Exited, DnsHelperRequest::kRefusedExitCode, 0},
         "DNS设置助手未完成请求，退出码: 4294967295"},
        {"answer beyond the adapters", {Outcome::Exited, 0b100, 0}, "DNS设置助手未完成请求，退出码: 4"},
        {"every adapter failed", {Outcome::Exited, 0b11, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // resetDue is cleared first so the true checked below comes from this attempt alone.
        change.resetDue = false;
        // The consent returns the scripted run whatever the arguments, so the helper never runs.
        // This is why runs stays empty at the end.
        script->consent = [run = c.run](const Arguments&) { return run; };
        EXPECT_EQ(dns->trySetDnsServer(change, "8.8.8.8"), DnsSettings::SetResult::Failed);
        EXPECT_TRUE(change.adapters.empty());
        EXPECT_TRUE(change.resetDue);  // the rollback of a connect keeps the reset due
        if (!c.logLine.empty()) {
            EXPECT_TRUE(log.contains(LogLevel::Error, c.logLine));
        }
        EXPECT_FALSE(log.contains(LogLevel::Info, "用户取消了管理员授权，未更改DNS"));
    }
    EXPECT_TRUE(runs->taken().empty());
}

// A refused reset returns false and keeps both adapters recorded and noted, so a later reset can
// ask again.
TEST_F(ElevatedDnsTest, ARefusedResetKeepsTheAdaptersForTheNextTry)
{
    // The set goes through a consented prompt, leaving both adapters recorded.
    ASSERT_TRUE(dns->setDnsServer(change, "8.8.8.8"));
    script->consent = nullptr;
    EXPECT_FALSE(dns->resetDns(change));
    EXPECT_TRUE(log.contains(LogLevel::Info, "用户取消了管理员授权，未重置DNS"));
    EXPECT_EQ(change.adapters, (Arguments{"Ethernet 2", "Wi-Fi 2"}));
    EXPECT_EQ(noted.back(), (Arguments{"Ethernet 2", "Wi-Fi 2"}));
    EXPECT_FALSE(change.resetDue);
}

// Code the user can replace must never be started elevated: from a per-user install (or wherever the
// place cannot be told) nothing is asked, the connect goes on without DNS as after a refused prompt.
TEST_F(ElevatedDnsTest, OutsideProgramFilesNothingIsStartedElevated)
{
    script->consent =
        runsTheHelper(std::make_shared<FixedAdapterSource>(adapters),
                      std::make_shared<CommandDnsChanger>(std::make_unique<RecordingCommandRunner>(runs)));
    // Each case leaves the program image outside the program-files folder, or leaves one of the
    // two unknown. Each must be Declined and log the unsupported-location line; the reset then
    // succeeds with nothing due.
    const struct {
        const char* name;
        std::optional<std::filesystem::path> image;
        std::optional<std::filesystem::path> folder;
    } cases[] = {
        {"per-user install", windowsPath(FakeInstallLocation::kPerUserImage),
         windowsPath(FakeInstallLocation::kProgramFiles)},
        {"image unknown", std::nullopt, windowsPath(FakeInstallLocation::kProgramFiles)},
        {"folder unknown", windowsPath(FakeInstallLocation::kPerMachineImage), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Rebuilds the changer with this case's location.
        useInstallLocation(std::make_unique<FakeInstallLocation>(c.image, c.folder));
        EXPECT_EQ(dns->trySetDnsServer(change, "8.8.8.8"), DnsSettings::SetResult::Declined);
        EXPECT_TRUE(log.contains(LogLevel::Error, ElevatingDnsChanger::kUnsupportedLocationLine));
        EXPECT_FALSE(change.resetDue);
        EXPECT_TRUE(dns->resetDns(change));
    }
    // Across all three cases, nothing was asked for and nothing ran.
    EXPECT_TRUE(script->prompts().empty());
    EXPECT_TRUE(runs->taken().empty());

    // An elevated process changes the adapters itself wherever it lies: nothing is started.
    script->elevated = true;
    // A per-user image does not matter once the token is elevated: the set goes direct and returns
    // Set.
    useInstallLocation(std::make_unique<FakeInstallLocation>(windowsPath(FakeInstallLocation::kPerUserImage),
                                                             windowsPath(FakeInstallLocation::kProgramFiles)));
    EXPECT_EQ(dns->trySetDnsServer(change, "8.8.8.8"), DnsSettings::SetResult::Set);
    EXPECT_TRUE(script->prompts().empty());
}

// liesInside compares case-insensitively and ignores a trailing slash on the folder. Nested
// folders count; a sibling that merely shares the prefix, a ".." escape, the folder itself,
// another drive or a relative path does not.
TEST(InstallLocation, OnlyAnImageInsideProgramFilesCounts)
{
    const struct {
        const char* image;
        const char* folder;
        bool inside;
    } cases[] = {
        {"C:/Program Files/Tavonix/tavonix.exe", "C:/Program Files", true},
        {"c:/PROGRAM FILES/tavonix/TAVONIX.EXE", "C:/Program Files/", true},
        {"C:/Program Files/a/b/tavonix.exe", "C:/Program Files", true},
        {"C:/Program Files Evil/Tavonix/tavonix.exe", "C:/Program Files", false},
        {"C:/Program Files (x86)/Tavonix/tavonix.exe", "C:/Program Files", false},
        {"C:/Program Files/../Users/u/tavonix.exe", "C:/Program Files", false},
        {"C:/Users/u/AppData/Local/Programs/Tavonix/tavonix.exe", "C:/Program Files", false},
        {"C:/Program Files", "C:/Program Files", false},
        {"D:/Program Files/Tavonix/tavonix.exe", "C:/Program Files", false},
        {"Program Files/Tavonix/tavonix.exe", "Program Files", false},
    };
    for (const auto& c : cases) {
        // windowsPath keeps drive-letter paths absolute on non-Windows hosts as well.
        EXPECT_EQ(InstallLocation::liesInside(windowsPath(c.image), windowsPath(c.folder)), c.inside)
            << c.image << " in " << c.folder;
    }
}

// With only the virtual adapter left, the set fails and the reset returns false, and neither call
// prompts.
TEST_F(ElevatedDnsTest, NoAdapterToChangeMeansNoPrompt)
{
    *adapters = std::vector<NetworkAdapter>{
        {"vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", NetworkAdapter::kTypeEthernet, true, true}};
    EXPECT_EQ(dns->trySetDnsServer(change, "8.8.8.8"), DnsSettings::SetResult::Failed);
    EXPECT_FALSE(dns->resetDns(change));
    EXPECT_TRUE(script->prompts().empty());
}

}  // namespace
}  // namespace tavonix::bridge::testing
