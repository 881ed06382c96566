// The shell's own pieces: banner, change record kept around the bridge's backends, hand-over
// between instances over a real local socket, log redirection in a child process.
#include "change_recording_proxy_config.h"
#include "command_dns_changer.h"
#include "command_line_action.h"
#include "dns_settings.h"
#include "elevating_dns_changer.h"
#include "event_loop_watchdog.h"
#include "fake_process_elevation.h"
#include "fixed_adapter_source.h"
#include "log_file.h"
#include "recorded_change_restore.h"
#include "recording_command_runner.h"
#include "single_instance.h"
#include "start_banner.h"
#include "system_change_record.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace tavonix::runner;
using Change = SystemChangeRecord::Change;
using tavonix::bridge::NetworkAdapter;
using tavonix::bridge::testing::AdapterList;
using tavonix::bridge::testing::connectedEthernet;
using tavonix::bridge::testing::FixedAdapterSource;
using Names = std::vector<std::string>;

namespace {

TEST(StartBanner, HasTheFixedWidthEnglishTime)
{
    // Zero-initialised, so any fields not set below are 0.
    std::tm time{};
    time.tm_year = 2025 - 1900;
    // tm_mon counts from zero and tm_year from 1900, as struct tm defines them.
    time.tm_mon = 2;
    time.tm_mday = 9;
    // In struct tm a weekday of 0 is Sunday, the weekday in the expected text.
    time.tm_wday = 0;
    time.tm_hour = 9;
    time.tm_min = 5;
    time.tm_sec = 3;
    // The day below ten is padded with a space and the clock fields with zeros, keeping the banner
    // at a fixed width.
    EXPECT_EQ(startBanner(time), "\n\n=== Application started at Sun Mar  9 09:05:03 2025\n===\n");
}

// Seen by the wrappers: what the system was asked, and whether the note existed at that moment.
struct ObservedSystem {
    // Must be set before any call: the fakes read it to tell whether the change was already noted
    // when the system was asked.
    SystemChangeRecord* record = nullptr;
    // Each fake call appends one entry, in call order.
    std::vector<std::string> calls;
    // When true every fake call reports failure, to test what a failed reset leaves in the record.
    bool fail = false;
    std::string userSettings;  // what a restoring backend found before its change
    // Set by adoptPreviousSettings to what the wrapper handed over before a reset.
    std::string adopted;
};

// Returns no value on success and an error text when fail is set, so EXPECT_FALSE on its result
// means the call succeeded.
struct FakeProxyConfig : tavonix::bridge::ProxyConfigBackend {
    explicit FakeProxyConfig(ObservedSystem& s) : system(s) {}
    std::optional<std::string> useAutoConfigUrl(const std::string& url) override
    {
        // The mark is taken at call time, so "noted" shows the wrapper wrote the record before it
        // asked the backend.
        system.calls.push_back("auto " + url + (system.record->has(Change::Pac) ? " noted" : " unnoted"));
        return system.fail ? std::optional<std::string>("refused") : std::nullopt;
    }
    std::optional<std::string> useDirect() override
    {
        system.calls.push_back("direct");
        return system.fail ? std::optional<std::string>("refused") : std::nullopt;
    }
    // What a restoring backend reports it found; the wrapper is expected to keep it in the record.
    std::string previousSettings() const override { return system.userSettings; }
    void adoptPreviousSettings(const std::string& saved) override { system.adopted = saved; }
    ObservedSystem& system;
};

// Stands in for the system commands behind CommandDnsChanger, logging the command's second word,
// for example "dns" or "revert", with the note state at that moment.
struct FakeCommands : tavonix::bridge::CommandRunner {
    explicit FakeCommands(ObservedSystem& s) : system(s) {}
    bool run(const std::vector<std::string>& command) override
    {
        // at(1) throws std::out_of_range for a command with fewer than two words.
        system.calls.push_back(command.at(1) + (system.record->has(Change::Dns) ? " noted" : " unnoted"));
        return !system.fail;
    }
    ObservedSystem& system;
};

// Log sink that drops every message.
void silent(tavonix::bridge::LogLevel, std::string_view) {}

class ChangeRecordTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("data/system_changes_pending")); }

    // The DNS settings as the native bridge keeps them: the adapters a reset would hand back go
    // into the record.
    std::unique_ptr<tavonix::bridge::DnsSettings> recordedDns(SystemChangeRecord& record,
                                                              std::unique_ptr<tavonix::bridge::AdapterDnsChanger> changer)
    {
        // The source shares the adapters list with the fixture, so a test can replace the list's
        // contents and the source sees them.
        auto dns = std::make_unique<tavonix::bridge::DnsSettings>(std::make_unique<FixedAdapterSource>(adapters),
                                                                  std::move(changer), silent);
        // The listener keeps a reference to record, so the record must outlive the returned
        // DnsSettings.
        dns->setResetDueListener([&record](const Names& due) { record.setDnsAdapters(due); });
        return dns;
    }
    // The common case: CommandDnsChanger running its commands through FakeCommands.
    std::unique_ptr<tavonix::bridge::DnsSettings> recordedDns(SystemChangeRecord& record, ObservedSystem& system)
    {
        return recordedDns(record, std::make_unique<tavonix::bridge::CommandDnsChanger>(std::make_unique<FakeCommands>(system)));
    }

    QTemporaryDir dir;
    // By default two connected adapters, eth0 and wlan0.
    std::shared_ptr<AdapterList> adapters = std::make_shared<AdapterList>(
        std::vector<NetworkAdapter>{connectedEthernet("eth0"), connectedEthernet("wlan0")});
    tavonix::bridge::BridgeState state{silent};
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
    EXPECT_TRUE(dns->setDnsServer(state, "1.1.1.1"));
    // What a crash now leaves behind, as the next start reads it.
    EXPECT_TRUE(SystemChangeRecord(path()).has(Change::Pac));
    EXPECT_EQ(SystemChangeRecord(path()).dnsAdapters(), Names{"eth0"});

    EXPECT_TRUE(dns->resetDns(state));
    EXPECT_FALSE(proxy.useDirect());
    // After both resets nothing is pending, so the file is deleted.
    EXPECT_FALSE(QFile::exists(path()));
    // Each change was marked noted when the system was asked, and the DNS revert ran while the
    // record still held it; the fake records no mark for "direct".
    EXPECT_EQ(system.calls, (std::vector<std::string>{"auto http://web/app/route.pac noted", "dns noted", "revert noted", "direct"}));
}

TEST_F(ChangeRecordTest, FailedResetsKeepTheNote)
{
    SystemChangeRecord record(path());
    ObservedSystem system;
    system.record = &record;
    ChangeRecordingProxyConfig proxy(std::make_unique<FakeProxyConfig>(system), record);
    const auto dns = recordedDns(record, system);
    proxy.useAutoConfigUrl("http://web/app/route.pac");
    dns->setDnsServer(state, "1.1.1.1");

    // From here on every system call fails.
    system.fail = true;
    // EXPECT_TRUE here because the result now carries the error text.
    EXPECT_TRUE(proxy.useDirect());
    EXPECT_FALSE(dns->resetDns(state));
    SystemChangeRecord reread(path());
    EXPECT_TRUE(reread.has(Change::Pac));
    // Both default adapters stay listed because the reset did not succeed on them.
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
    // Reads the record from disk while the prompt is open, which is what the next start would see
    // after a crash during the prompt.
    script->consent = [&](const Names&) {
        notedWhileAsking = SystemChangeRecord(path()).dnsAdapters();
        // The consent is answered with a declined outcome.
        return tavonix::bridge::ProcessElevation::Run{tavonix::bridge::ProcessElevation::Run::Outcome::Declined, 0, 1223};
    };
    auto changer = std::make_unique<tavonix::bridge::ElevatingDnsChanger>(
        std::make_unique<tavonix::bridge::testing::FakeProcessElevation>(script),
        std::make_unique<tavonix::bridge::CommandDnsChanger>(
            std::make_unique<tavonix::bridge::testing::RecordingCommandRunner>(runs)),
        silent);
    const auto dns = recordedDns(record, std::move(changer));

    EXPECT_EQ(dns->trySetDnsServer(state, "8.8.8.8"), tavonix::bridge::DnsSettings::SetResult::Declined);
    // During the prompt both adapters were already recorded.
    EXPECT_EQ(notedWhileAsking, (Names{"eth0", "wlan0"}));
    // After the refusal the DNS entry is gone, and with nothing else noted the file too, while no
    // command ran at all.
    EXPECT_FALSE(SystemChangeRecord(path()).has(Change::Dns));
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(runs->taken().empty());
}

TEST_F(ChangeRecordTest, AdapterNamesSurviveTheFileWhateverTheyHold)
{
    // Names with quotes, a percent sign, a newline, non-ASCII text, and names equal to words the
    // record uses such as pac and dns must all come back unchanged.
    const Names names{"Wi-Fi \"Home\" 2", "Ethernet 100%", "pac", "dns", "a\nb", "以太网 2"};
    {
        SystemChangeRecord record(path());
        // The scope ends the writing record before it is read back.
        record.setDnsAdapters(names);
    }
    SystemChangeRecord reread(path());
    EXPECT_EQ(reread.dnsAdapters(), names);
    // Adapter names alone do not mark the proxy as changed.
    EXPECT_FALSE(reread.has(Change::Pac));
    // Emptying the list with nothing else noted deletes the file.
    reread.setDnsAdapters({});
    EXPECT_FALSE(QFile::exists(path()));
}

// A run that went away while adapters held the service's DNS server: the next start hands back
// exactly those, the one that went down meanwhile too, and keeps in the record what failed.
TEST_F(ChangeRecordTest, RestoreResetsExactlyTheRecordedAdapters)
{
    *adapters = std::vector<NetworkAdapter>{{"eth0", "Intel(R) Ethernet", NetworkAdapter::kTypeEthernet, false, false},
                                            connectedEthernet("eth1"), connectedEthernet("wlan0")};
    // Journals every command run and can make chosen adapters fail.
    auto runs = std::make_shared<tavonix::bridge::testing::SystemJournal>();
    state.systemDns = std::make_unique<tavonix::bridge::DnsSettings>(
        std::make_unique<FixedAdapterSource>(adapters),
        std::make_unique<tavonix::bridge::testing::RecordingCommandRunner>(runs), silent);
    {
        SystemChangeRecord record(path());
        // usb0 does not exist among the adapters above.
        record.setDnsAdapters({"eth0", "usb0", "wlan0"});
    }
    // Every command for wlan0 fails from here on.
    runs->fail("wlan0");
    SystemChangeRecord record(path());
    // False because one of the resets failed.
    EXPECT_FALSE(restoreRecordedChanges(record, state));
    // eth0 is reset although it was built with both flags false, unlike connectedEthernet, and
    // usb0 is skipped because it no longer exists.
    EXPECT_EQ(runs->taken(), (std::vector<Names>{{"resolvectl", "revert", "eth0"}, {"resolvectl", "revert", "wlan0"}}));
    // Only the failed adapter stays listed for the next start.
    EXPECT_EQ(SystemChangeRecord(path()).dnsAdapters(), Names{"wlan0"}) << "usb0 is gone, eth0 was reset";

    // The next start, with wlan0 working again.
    SystemChangeRecord again(path());
    auto working = std::make_shared<tavonix::bridge::testing::SystemJournal>();
    state.systemDns = std::make_unique<tavonix::bridge::DnsSettings>(
        std::make_unique<FixedAdapterSource>(adapters),
        std::make_unique<tavonix::bridge::testing::RecordingCommandRunner>(working), silent);
    // With wlan0 working the restore succeeds, runs only its revert and deletes the file.
    EXPECT_TRUE(restoreRecordedChanges(again, state));
    EXPECT_EQ(working->taken(), (std::vector<Names>{{"resolvectl", "revert", "wlan0"}}));
    EXPECT_FALSE(QFile::exists(path()));
}

// A record that says DNS was changed but not where (unreadable): every connected physical adapter.
TEST_F(ChangeRecordTest, RestoreOfUnnamedAdaptersResetsEveryConnectedPhysicalOne)
{
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A bare dns line: DNS was changed but no adapter names were kept.
    file.write("dns\n");
    file.close();
    *adapters = std::vector<NetworkAdapter>{connectedEthernet("eth0"), connectedEthernet("docker0 Virtual"),
                                            {"eth1", "Intel(R) Ethernet", NetworkAdapter::kTypeEthernet, false, false}};
    auto runs = std::make_shared<tavonix::bridge::testing::SystemJournal>();
    state.systemDns = std::make_unique<tavonix::bridge::DnsSettings>(
        std::make_unique<FixedAdapterSource>(adapters),
        std::make_unique<tavonix::bridge::testing::RecordingCommandRunner>(runs), silent);

    SystemChangeRecord record(path());
    ASSERT_TRUE(record.has(Change::Dns));
    EXPECT_TRUE(record.dnsAdapters().empty());
    EXPECT_TRUE(restoreRecordedChanges(record, state));
    // The expected runs show that docker0 Virtual does not count as physical and that eth1, built
    // with both flags false, is skipped, leaving only eth0.
    EXPECT_EQ(runs->taken(), (std::vector<Names>{{"resolvectl", "revert", "eth0"}}));
    EXPECT_FALSE(QFile::exists(path()));
}

// A backend that restores the user's own settings: what it found survives an unclean end in the
// record and is handed back to the next run's backend before its reset.
TEST_F(ChangeRecordTest, PreviousProxySettingsReachTheNextRunsReset)
{
    // Newlines, spaces, a percent sign and words such as pac-previous must survive the record
    // unchanged.
    const std::string userSettings = "1\nhttp://intranet/a b%.pac\npac-previous x";
    {
        SystemChangeRecord record(path());
        ObservedSystem system;
        system.record = &record;
        system.userSettings = userSettings;
        ChangeRecordingProxyConfig proxy(std::make_unique<FakeProxyConfig>(system), record);
        // The block ends without useDirect, so the record stays as after an unclean end.
        EXPECT_FALSE(proxy.useAutoConfigUrl("http://web/app/route.pac"));
    }  // ends without a reset

    SystemChangeRecord record(path());
    EXPECT_TRUE(record.has(Change::Pac));
    EXPECT_EQ(record.previousProxySettings(), userSettings);
    ObservedSystem system;
    system.record = &record;
    ChangeRecordingProxyConfig proxy(std::make_unique<FakeProxyConfig>(system), record);
    // The new run's reset first hands the saved settings to its backend, then removes the record.
    EXPECT_FALSE(proxy.useDirect());
    EXPECT_EQ(system.adopted, userSettings);
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(ChangeRecordTest, UnreadableNoteCountsAsBothChangesOfEveryAdapter)
{
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One unknown line makes the whole file unreadable, so even the dns-adapter line above it is
    // not used and both changes count as made.
    file.write("dns-adapter eth0\ngarbage\n");
    file.close();
    SystemChangeRecord record(path());
    EXPECT_TRUE(record.has(Change::Pac));
    EXPECT_TRUE(record.has(Change::Dns));
    EXPECT_TRUE(record.dnsAdapters().empty()) << "an unreadable record cannot tell which adapters";
    // Forgets every change and deletes the file.
    record.clearAll();
    EXPECT_FALSE(QFile::exists(path()));
}

TEST(CommandLineAction, OnlyAnOptionStandingAloneIsOne)
{
    // The cases show that matching is case-sensitive, that --version and --quit count only as the
    // sole argument, and that --dns-helper counts only as the first one, with or without a request
    // after it.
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
        {{QStringLiteral("--dns-helper"), QStringLiteral("reset"), QStringLiteral("eth0")}, CommandLineAction::DnsHelper},
        {{QStringLiteral("--dns-helper")}, CommandLineAction::DnsHelper},  // the helper refuses it
        {{QStringLiteral("tavonix://auth/callback"), QStringLiteral("--dns-helper")}, CommandLineAction::Run},
        {{QStringLiteral("tavonix://x?--dns-helper")}, CommandLineAction::Run},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandLineActionOf(c.arguments), c.action) << c.arguments.join(QLatin1Char(' ')).toStdString();
}

// The running instance listens on a socket name inside a temporary folder, and its two callbacks
// collect what later starts hand over.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        running.onLink = [this](const QString& link) { links << link; };
        running.onShowRequest = [this] { ++showRequests; };
        // Later starts can hand over only after this listen has succeeded.
        ASSERT_TRUE(running.listen());
    }

    // A later start runs in this process too: its blocking hand-over needs the running side to
    // answer, so it runs while the event loop is spun by the watchdog.
    bool handOver(const QStringList& arguments) { return SingleInstance(name).handOverToRunningInstance(arguments); }

    QTemporaryDir dir;
    // A path, so the socket lives in the temporary folder and goes with it.
    QString name = dir.filePath(QStringLiteral("instance"));
    SingleInstance running{name};
    QStringList links;
    int showRequests = 0;
};

TEST_F(SingleInstanceTest, LaterStartHandsOverItsLinkOrAShowRequest)
{
    // Of the two arguments only the link reaches the running side; --x is not passed on.
    EXPECT_TRUE(handOver({QStringLiteral("--x"), QStringLiteral("tavonix://auth/callback?code=7")}));
    // Spins the event loop so the running side can read the hand-over; ASSERT ends the test if the
    // link never arrives.
    ASSERT_TRUE(runEventLoopUntil([&] { return !links.isEmpty(); }));
    EXPECT_EQ(links, QStringList{QStringLiteral("tavonix://auth/callback?code=7")});

    // Without a link the hand-over asks the running instance to show itself.
    EXPECT_TRUE(handOver({}));
    ASSERT_TRUE(runEventLoopUntil([&] { return showRequests == 1; }));
}

TEST_F(SingleInstanceTest, OversizedAndUnknownRequestsAreIgnored)
{
    // One message ten bytes over kMaxMessageSize and one unknown request; neither may reach the
    // callbacks.
    for (const QByteArray& message : {QByteArray(SingleInstance::kMaxMessageSize + 10, 'a'), QByteArray("rm -rf /\n")}) {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(message);
        socket.flush();
        // The running side ends each connection, which the loop waits for.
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
    // An empty file at the socket name, as a killed run leaves behind.
    QFile stale(name);  // left behind by a killed run
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance first(name);
    // Nothing answers at the name, so there is no hand-over.
    EXPECT_FALSE(first.handOverToRunningInstance({}));
    // The stale file does not block listening on the name.
    EXPECT_TRUE(first.listen());
}

// Runs `body` in a child process whose standard streams the log takes over.
void inChild(const std::function<void()>& body)
{
    // Flushed before fork so text still buffered is not written twice, once by each process.
    std::cout.flush();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child runs body and leaves with _exit, which flushes no streams, hence the flush just
    // before it.
    if (child == 0) {
        body();
        std::cout.flush();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The child must have exited normally, not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
}

// A missing file yields an empty string.
std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LogFileRedirect, AppendsBothStreamsNextToTheProgramOrInTheStateFolder)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    const std::filesystem::path program = root / "program";
    std::filesystem::create_directories(program);
    // Two runs in a row, each in its own child, append to the same file.
    for (int run = 0; run < 2; ++run) {
        inChild([&] {
            LogFile log;
            log.redirectStandardStreams(program);
            std::cout << "out " << run << std::endl;
            // Checks that writes through C stdio reach the log as well as those through std::cout.
            std::fprintf(stderr, "err %d\n", run);  // C stdio, as libraries write
            log.reportFailure("fatal");
        });
    }
    // Exact text in run order: the second run appends and nothing is lost or reordered between the
    // two streams.
    EXPECT_EQ(readText(program / LogFile::kFileName), "out 0\nerr 0\nfatal\nout 1\nerr 1\nfatal\n");

    // A program folder where no file can be created: the state folder takes the log.
    const std::filesystem::path unwritable = root / "no-such-folder";
    inChild([&] {
        // Set only in the child, so the test process's environment is unchanged.
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        LogFile log;
        log.redirectStandardStreams(unwritable);
        std::cout << "fallback" << std::endl;
    });
    // The fallback file lies in a tavonix folder under XDG_STATE_HOME.
    EXPECT_EQ(readText(root / "state" / "tavonix" / LogFile::kFileName), "fallback\n");
}

// Several threads log while the log is rotated: every line ends up whole in one of the two files,
// the new file opens with the run's banner, and only the one before is kept.
TEST(LogFileRotation, KeepsEveryLineAndTheBannerAndOnlyOnePreviousPart)
{
    QTemporaryDir dir;
    const std::filesystem::path program = dir.path().toStdString();
    const std::filesystem::path current = program / LogFile::kFileName;
    const std::filesystem::path previous = program / (std::string(LogFile::kFileName) + LogFile::kPreviousSuffix);
    // 4 threads of 3000 lines each make 12000 lines of 9 to 12 bytes, far above 16 KiB, so
    // rotation has to happen while the writers run.
    constexpr std::uintmax_t limit = 16 * 1024;
    constexpr int threads = 4;
    constexpr int linesPerThread = 3000;
    {
        // A leftover previous part that the rotation must replace.
        std::ofstream stale(previous);
        stale << "stale part\n";
    }
    inChild([&] {
        LogFile log;
        log.redirectStandardStreams(program);
        log.beginRun("\n\n=== banner of this run\n===\n");
        // The banner alone is below the limit, so no rotation yet.
        EXPECT_FALSE(log.rotateIfLarger(limit));  // below the limit: nothing moves
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            // Odd lines go to stdout and even ones to stderr, so both streams interleave across
            // threads.
            writers.emplace_back([t] {
                for (int n = 0; n < linesPerThread; ++n)
                    std::fprintf(n % 2 ? stdout : stderr, "line %d-%d\n", t, n);
            });
        }
        bool rotated = false;
        // Tries again and again until one rotation has happened, while the writers are still
        // running.
        while (!rotated)
            rotated = log.rotateIfLarger(limit);
        for (std::thread& writer : writers)
            writer.join();
    });

    const std::string before = readText(previous);
    const std::string after = readText(current);
    // The previous part begins with the banner, and so does the new file, followed directly by a
    // line opening with '['.
    EXPECT_TRUE(before.starts_with("\n\n=== banner of this run\n===\n")) << before.substr(0, 200);
    EXPECT_TRUE(after.starts_with("\n\n=== banner of this run\n===\n[")) << after.substr(0, 200);
    // The new file notes where the earlier content went, naming tavonix_app.log.1.
    EXPECT_NE(after.find("日志已轮换，此前的内容在 tavonix_app.log.1\n"), std::string::npos);
    // The stale part was overwritten, so only one previous part is kept.
    EXPECT_EQ(before.find("stale part"), std::string::npos);

    // A multiset, so a duplicated line would show in the counts.
    std::multiset<std::string> lines;
    for (const std::string* text : {&before, &after}) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("line "))
                lines.insert(line);
        }
    }
    // Exactly 12000 lines in all, and each one once below: none lost, none duplicated, none split
    // across the files.
    EXPECT_EQ(lines.size(), std::size_t{threads * linesPerThread});
    for (int t = 0; t < threads; ++t) {
        for (int n = 0; n < linesPerThread; ++n)
            ASSERT_EQ(lines.count("line " + std::to_string(t) + "-" + std::to_string(n)), 1u) << t << "-" << n;
    }
}

}  // namespace
