
// The VPN manager between the home screen and the controller: the guard, the refusals, the status
// events turned into callbacks, the tray and statistics hooks, and the periodic check.
#include "app/connection/server_failover.h"
#include "app/connection/vpn_manager.h"
#include "app/settings/settings_store.h"
#include "app/traffic/stats_method_channel.h"
#include "app/traffic/traffic_rate.h"
#include "app/traffic/traffic_text.h"
#include "await_task.h"
#include "bridge/channels/stats_channel_handler.h"
#include "bridge/channels/traffic_source.h"
#include "engine/linked_messenger.h"
#include "vpn_scripted_native.h"
#include "vpn_test_fixture.h"

#include <QElapsedTimer>

#include <cstdio>
#include <optional>
#include <utility>

namespace tavonix::app {

namespace testsupport {
namespace {

using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;

// Records each call the manager makes on the tray hook, in call order, so a test can compare the
// whole run of status flips, tooltip summaries and notices against an expected vector, or clear a
// vector partway to check only what follows.
class RecordingTray : public VpnTrayHook {
public:
    void setVpnStatus(bool connected) override { statuses.push_back(connected); }
    void showConnectionSummary(const QString& summary) override { summaries.push_back(summary); }
    void notify(const QString& title, const QString& text) override { notices.emplace_back(title, text); }
    std::vector<bool> statuses;
    std::vector<QString> summaries;
    std::vector<std::pair<QString, QString>> notices;
};

// The native end of the statistics channel as the program has it: the real handler, pushing through
// the real codec over a linked pair of messengers, its pushes handed to this thread's event loop.
class NativeStatistics {
public:
    // The two messengers are linked before the statistics channel is attached to appEnd, so pushes
    // sent on nativeEnd_ reach the module. The destructor detaches the channel, so an instance
    // made later in the same test binary can attach again.
    NativeStatistics()
    {
        tavonix::engine::LinkedMessenger::link(appEnd, nativeEnd_);
        StatsMethodChannel::attachChannel(appEnd);
    }
    ~NativeStatistics() { StatsMethodChannel::detachChannel(); }

    // What the handler pushes when a streak of attempts found the server in use dead.
    void pushUpstreamFailing()
    {
        // The upstream-failing push carries one alarm. In FailoverTest it starts a probe of the
        // server in use. Only a failed probe leads on to the other servers (see
        // NothingMovesWhileTheServerInUseAnswers).
        push_.invokeMethod(tavonix::contract::push::kUpstreamFailing, tavonix::engine::EncodableMap{{"alarms", 1}});
    }

    // What the handler pushes when the local proxy saw the upstream refuse the credentials.
    void pushRefusals(std::int32_t refusals)
    {
        // The count goes out as given. The tray test sends 1 then 2 and expects a single notice.
        // The failover test sends 2 and expects no renewal, then sends kRefusalsBeforeRenewal and
        // expects one.
        push_.invokeMethod(tavonix::contract::push::kUpstreamAuthRejected,
                           tavonix::engine::EncodableMap{{"refusals", refusals}});
    }

    tavonix::engine::LinkedMessenger appEnd;
    // The counters alone, as before a connect: no local proxy runs.
    struct CountersOnly : tavonix::bridge::TrafficSource {
        tavonix::proxy::LocalProxyServer* localProxy() override { return nullptr; }
        tavonix::bridge::TrafficCounters& trafficCounters() override { return counters; }
        // Public, so a test can set flags such as dnsChangeDeclined before asking the handler for
        // totals.
        tavonix::bridge::TrafficCounters counters;
    } traffic;

private:
    tavonix::engine::LinkedMessenger nativeEnd_;
    // Declared after nativeEnd_, so the push channel is built over a messenger that already
    // exists.
    tavonix::engine::MethodChannel push_{nativeEnd_, tavonix::contract::channel::kStats};

public:
    // Declared after traffic and push_, since members are built in declaration order and the
    // handler takes both. Logging goes to a no-op sink. The scheduler posts each task to qApp with
    // a zero-delay single shot. The handler's pushes therefore arrive only when the test turns the
    // event loop, which is why every onTrafficTotals or push is followed by turnFor or turnUntil.
    tavonix::bridge::StatsChannelHandler handler{
        [](tavonix::proxy::LogLevel, std::string_view) {}, traffic, &push_,
        [](std::function<void()> task) { QTimer::singleShot(0, qApp, std::move(task)); }};
};

// isRunning gates whether the manager feeds counts into setActiveConnections. It starts true;
// StatisticsAreFedOnlyWhileRunning flips it.
class RecordingStats : public VpnStatsHook {
public:
    bool isRunning() const override { return running; }
    void setActiveConnections(int count) override { counts.push_back(count); }
    bool running = true;
    std::vector<int> counts;
};

class VpnManagerTest : public VpnTestFixture {
protected:
    void SetUp() override
    {
        VpnTestFixture::SetUp();
        // Starts from the shrunk delays and widens only the check interval, so the
        // construction-time check runs but no periodic check interferes with event-driven tests.
        Timing timing = shrunkTiming();
        timing.vpnStatusCheckInterval = 10s;  // the periodic check has its own test
        Timing::use(timing);
        VpnNativeCalls::attachChannel(native.appEnd);
        // Default script: not connected, 4 active connections, start and stop succeed. The 4 is
        // the count later expected in stats.counts after a connect. Answers are looked up at each
        // call, so a test can re-script any of these later.
        answerConnected(native, false);
        native.answerValue("getActiveConnectionCount", 4);
        native.answerValue("startVpn", true);
        native.answerValue("stopVpn", true);
        // The settings store is a single instance shared by all tests, so every known key is
        // removed to keep one test's account out of the next.
        store = awaitTask(SettingsStore::instance());
        for (const QString& key : SettingsStore::knownKeys())
            awaitTask(store->remove(key));
    }

    void TearDown() override
    {
        // The manager goes before the fixture's own teardown, while the channel it talks to is
        // still attached.
        manager.reset();
        VpnTestFixture::TearDown();
    }

    // The bundle text is pasted raw into the JSON. For example, "[]" gives
    // {"username":"alice","bundle":[]}, and "null" gives a null bundle. An absent optional leaves
    // the key unset, while an empty string stores an empty value. The refusal test relies on both
    // forms.
    void storeAccount(const char* bundle, std::optional<QString> username, std::optional<QString> password)
    {
        awaitTask(store->setString("userData", QString::fromUtf8(R"({"username":"alice","bundle":)") + bundle + "}"));
        if (username)
            awaitTask(store->setString("vpnUsername", *username));
        if (password)
            awaitTask(store->setString("vpnPassword", *password));
    }

    // Each callback appends to its recording vector. The manager receives the tray, the stats hook
    // and a wake watcher the test can drive. Only changes is cleared afterwards; errors,
    // connecting and traffic keep anything from construction.
    void createManager()
    {
        manager = std::make_unique<VpnManager>(
            VpnManager::Callbacks{
                .onStatusChanged = [this](bool connected,
                                          const QJsonObject& info) { changes.emplace_back(connected, info); },
                .onError = [this](const QString& text) { errors.push_back(text); },
                .onConnecting =
                    [this](ConnectionStatus status, const QString& message) {
                        // statusCode turns the enum into its text code, so expectations compare
                        // plain string pairs.
                        connecting.emplace_back(statusCode(status), message);
                    },
                .onTraffic = [this](const std::optional<TrafficRate::Sample>& sample) { traffic.push_back(sample); }},
            &tray, &stats, makeWakeWatcher());
        // The first check runs at construction; start every test from a quiet manager.
        EXPECT_TRUE(turnUntil([&] { return !changes.empty(); }));
        // From here, changes[0] is the first change a test causes itself. In the periodic-check
        // test it is the next check's report.
        changes.clear();
    }

    // Stands in for the system's resume and network signals: the test gives the signs itself.
    std::unique_ptr<NetworkWakeWatcher> makeWakeWatcher()
    {
        // Ownership passes to the manager. wake keeps a raw pointer that is valid only while that
        // manager lives, and each createManager replaces it.
        auto watcher = std::make_unique<NetworkWakeWatcher>();
        wake = watcher.get();
        return watcher;
    }

    void deliver(const VpnStatusEvent& event)
    {
        // Waits until the fixture's events record has grown, so the checks that follow see the
        // event after it went through the stream. Because that record does not depend on the
        // manager, deliver still returns after dispose.
        const std::size_t before = events.size();
        VpnService::connectionStateStream().add(event);
        EXPECT_TRUE(turnUntil([&] { return events.size() > before; }));
    }

    // native is declared before manager and so outlives it; tray and stats do too.
    VpnScriptedNative native;
    SettingsStore* store = nullptr;
    RecordingTray tray;
    RecordingStats stats;
    std::unique_ptr<VpnManager> manager;
    NetworkWakeWatcher* wake = nullptr;
    std::vector<std::pair<bool, QJsonObject>> changes;
    std::vector<QString> errors;
    std::vector<std::pair<QString, QString>> connecting;
    std::vector<std::optional<TrafficRate::Sample>> traffic;
};

// Each case wipes the store, stores its account and toggles. It expects exactly one error code and
// no operation left under way. Missing or null bundles are refused before credentials are checked.
// An empty user name or password counts as missing.
TEST_F(VpnManagerTest, ConnectIsRefusedWithoutBundleOrCredentials)
{
    struct Case {
        const char* name;
        const char* bundle;
        std::optional<QString> username;
        std::optional<QString> password;
        QString code;
    };
    const std::vector<Case> cases{
        {"empty bundle list", "[]", "u1", "p1", "no_bundle"},
        {"no bundle key", "null", "u1", "p1", "no_bundle"},
        {"no credentials", R"([{"id":1}])", std::nullopt, std::nullopt, "no_credentials"},
        {"empty password", R"([{"id":1}])", "u1", "", "no_credentials"},
        {"empty user name", R"([{"id":1}])", "", "p1", "no_credentials"},
    };
    createManager();
    for (const Case& c : cases) {
        for (const QString& key : SettingsStore::knownKeys())
            awaitTask(store->remove(key));
        storeAccount(c.bundle, c.username, c.password);
        errors.clear();
        // false asks for a connect; in the time-out test, true leads to stopVpn.
        awaitTask(manager->toggleConnection(false));
        EXPECT_EQ(errors, std::vector<QString>{c.code}) << c.name;
        EXPECT_FALSE(manager->isOperating()) << c.name;
    }
    // None of the five refusals reached startVpn or the catalogue host, so they are decided before
    // server choice.
    EXPECT_EQ(native.count("startVpn"), 0);
    EXPECT_TRUE(catalogueHost.requests().empty());
}

TEST_F(VpnManagerTest, GuardIgnoresTogglesWhileAnOperationRuns)
{
    Timing timing = Timing::current();
    // A long fallback keeps the held catalogue request from being given up on during the test, so
    // the start stays in selecting_server.
    timing.serverChoiceFallback = 60s;
    Timing::use(timing);
    catalogueHost.holdRequests();  // the start stays in server choice
    storeAccount(R"([{"id":1}])", "alice", "secret");
    createManager();

    awaitTask(manager->toggleConnection(false));
    EXPECT_TRUE(manager->isOperating());
    EXPECT_TRUE(turnUntil([&] { return !connecting.empty(); }));
    EXPECT_EQ(connecting.front(), (std::pair<QString, QString>{"selecting_server", "正在选择最佳服务器..."}));
    EXPECT_TRUE(turnUntil([&] { return catalogueHost.requests().size() == 1; }));

    // Both toggles arrive while isOperating is true. Neither calls stopVpn nor sends a second
    // catalogue request, and no error is reported: the guard ignores them silently.
    awaitTask(manager->toggleConnection(true));
    awaitTask(manager->toggleConnection(false));
    turnFor(100ms);
    EXPECT_EQ(native.count("stopVpn"), 0);
    EXPECT_EQ(catalogueHost.requests().size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(VpnManagerTest, StatusEventsBecomeCallbacks)
{
    createManager();
    const QJsonObject tokyo = server("127.0.0.1", 316, "东京");

    // Only the two Connected events and the Disconnected event change status. A Connected event
    // without a server is shown as unknownServer. Error events go to onError even with an empty
    // message, and touch neither the tray nor changes.
    deliver({ConnectionStatus::Connected, "已连接到 东京", tokyo});
    EXPECT_TRUE(turnUntil([&] { return !stats.counts.empty(); }));
    deliver({ConnectionStatus::Connected, "已连接到 ?", std::nullopt});
    deliver({ConnectionStatus::Error, "", std::nullopt});
    deliver({ConnectionStatus::Error, "连接失败", std::nullopt});
    deliver({ConnectionStatus::Disconnected, "已断开", std::nullopt});

    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0], (std::pair<bool, QJsonObject>{true, tokyo}));
    EXPECT_EQ(changes[1], (std::pair<bool, QJsonObject>{true, VpnManager::unknownServer()}));
    EXPECT_EQ(changes[2], (std::pair<bool, QJsonObject>{false, VpnManager::notConnectedServer()}));
    EXPECT_EQ(VpnManager::unknownServer(), (QJsonObject{{"title", "未知服务器"}, {"host", ""}, {"port", 0}}));
    EXPECT_EQ(VpnManager::notConnectedServer(), (QJsonObject{{"title", "尚未启动服务"}, {"host", ""}, {"port", 0}}));
    EXPECT_EQ(errors, (std::vector<QString>{"", "连接失败"}));
    EXPECT_EQ(tray.statuses, (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(turnUntil([&] { return stats.counts.size() == 3; }));
    // Each Connected event asks the native side for its count (4 as scripted). Disconnected stores
    // 0 without asking.
    EXPECT_EQ(stats.counts, (std::vector<int>{4, 4, 0}));
    EXPECT_TRUE(connecting.empty());
    EXPECT_FALSE(manager->isOperating());

    // Each in-progress status sets the guard and reports through onConnecting as its code plus the
    // event's message. The following Error clears the guard again.
    for (const ConnectionStatus status : {ConnectionStatus::SelectingServer, ConnectionStatus::Connecting,
                                          ConnectionStatus::ConnectingBackground, ConnectionStatus::Disconnecting}) {
        const QString code = statusCode(status);
        deliver({status, QStringLiteral("m-") + code, std::nullopt});
        EXPECT_TRUE(manager->isOperating()) << code.toStdString();
        EXPECT_EQ(connecting.back(), (std::pair<QString, QString>{code, QStringLiteral("m-") + code}));
        deliver({ConnectionStatus::Error, "x", std::nullopt});
        EXPECT_FALSE(manager->isOperating());
    }
}

TEST_F(VpnManagerTest, StatisticsAreFedOnlyWhileRunning)
{
    // With the statistics hook not running, connect and disconnect still flip the tray but feed no
    // counts.
    stats.running = false;
    createManager();
    deliver({ConnectionStatus::Connected, "已连接到 东京", server("127.0.0.1", 316, "东京")});
    deliver({ConnectionStatus::Disconnected, "已断开", std::nullopt});
    turnFor(100ms);
    EXPECT_TRUE(stats.counts.empty());
    EXPECT_EQ(tray.statuses, (std::vector<bool>{true, false}));

    answerConnected(native, true);
    // updateActiveConnections needs both a running hook and a connected native side. Of the three
    // calls, only the middle one has both, giving counts {4}.
    awaitTask(manager->updateActiveConnections());
    EXPECT_TRUE(stats.counts.empty());
    stats.running = true;
    awaitTask(manager->updateActiveConnections());
    EXPECT_EQ(stats.counts, std::vector<int>{4});
    answerConnected(native, false);
    awaitTask(manager->updateActiveConnections());
    EXPECT_EQ(stats.counts, std::vector<int>{4});  // nothing stored while not connected
}

TEST_F(VpnManagerTest, TimeoutKeepsTheGuardUntilAFinalEvent)
{
    createManager();
    // ConnectingTimeout sets the guard and, unlike Error, keeps it. The toggle that follows is
    // ignored, with no stopVpn.
    deliver({ConnectionStatus::ConnectingTimeout, "请检查网络", server("127.0.0.1", 316, "东京")});
    EXPECT_TRUE(manager->isOperating());
    awaitTask(manager->toggleConnection(true));
    turnFor(50ms);
    EXPECT_EQ(native.count("stopVpn"), 0);

    deliver({ConnectionStatus::Error, "连接失败", std::nullopt});
    // After the Error, the same toggle(true) goes through to stopVpn, and the manager ends with
    // notConnectedServer.
    awaitTask(manager->toggleConnection(true));
    EXPECT_EQ(native.count("stopVpn"), 1);
    EXPECT_TRUE(turnUntil([&] { return !changes.empty() && !manager->isOperating(); }));
    EXPECT_EQ(changes.back(), (std::pair<bool, QJsonObject>{false, VpnManager::notConnectedServer()}));
}

TEST_F(VpnManagerTest, PeriodicCheckReportsTheNativeStateUntilDisposed)
{
    Timing timing = Timing::current();
    timing.vpnStatusCheckInterval = 50ms;
    Timing::use(timing);
    answerConnected(native, true);
    native.answerValue("getCurrentServer", EncodableMap{{"host", "10.0.0.9"}, {"port", 8080}});
    createManager();

    EXPECT_TRUE(turnUntil([&] { return changes.size() >= 2; }));
    const QJsonObject stranger{{"host", "10.0.0.9"}, {"port", 8080}, {"title", "未知服务器"}};
    EXPECT_EQ(changes.front(), (std::pair<bool, QJsonObject>{true, stranger}));
    EXPECT_TRUE(turnUntil([&] { return stats.counts.size() >= 2; }));
    EXPECT_TRUE(tray.statuses.empty());  // the check leaves the tray alone
    EXPECT_FALSE(manager->isOperating());

    // dispose stops both the timer and the stream listener. After 100 ms to settle, neither
    // isVpnConnected calls nor changes grow over 200 ms, and a Disconnected event adds no change.
    manager->dispose();
    turnFor(100ms);  // a check already under way may still finish
    const std::size_t settled = changes.size();
    const int asked = native.count("isVpnConnected");
    turnFor(200ms);
    EXPECT_EQ(changes.size(), settled);
    EXPECT_EQ(native.count("isVpnConnected"), asked);
    deliver({ConnectionStatus::Disconnected, "已断开", std::nullopt});
    EXPECT_EQ(changes.size(), settled);  // no longer listening
}

// Totals past 4 GiB (and past 2^32 in their difference) come through the handler, the codec and the
// module's channel whole; rates are differences of totals, so a 4:1 traffic mix gives a 4:1 rate.
TEST_F(VpnManagerTest, LiveTrafficFollowsTheNativeTotalsPastFourGiB)
{
    // kGiB is 2^30, so 5 GiB (5,368,709,120) is already past 2^32 (4,294,967,296). This local
    // native shadows the fixture's scripted native for the rest of the test.
    constexpr qint64 kGiB = qint64{1} << 30;
    NativeStatistics native;
    createManager();
    // Totals reported before any Connected event give no traffic callback.
    native.handler.onTrafficTotals(5 * kGiB, 6 * kGiB);
    turnFor(50ms);
    EXPECT_TRUE(traffic.empty()) << "no live traffic before a connection";

    deliver({ConnectionStatus::Connected, "已连接到 东京", server("127.0.0.1", 316, "东京")});
    // The first report after connecting gives totals but no rate, since there is no earlier report
    // to subtract.
    native.handler.onTrafficTotals(5 * kGiB, 6 * kGiB + 1);
    ASSERT_TRUE(turnUntil([&] { return traffic.size() == 1; }));
    ASSERT_TRUE(traffic[0].has_value());
    EXPECT_EQ(traffic[0]->sentTotal, 5 * kGiB);
    EXPECT_EQ(traffic[0]->receivedTotal, 6 * kGiB + 1);
    EXPECT_EQ(traffic[0]->sentPerSecond, 0) << "one report gives no rate yet";

    turnFor(20ms);  // the two reports must be apart in time for a rate
    // Between reports, sent grows by 1 GiB and received by 4 GiB. The received difference alone is
    // 2^32, and the received total becomes 10 GiB + 1. Both differences share one elapsed time, so
    // the rate ratio is 4 whatever that time was.
    native.handler.onTrafficTotals(5 * kGiB + kGiB, 6 * kGiB + 1 + 4 * kGiB);
    ASSERT_TRUE(turnUntil([&] { return traffic.size() == 2; }));
    EXPECT_EQ(traffic[1]->receivedTotal, 10 * kGiB + 1);
    EXPECT_GT(traffic[1]->sentPerSecond, 0);
    EXPECT_NEAR(traffic[1]->receivedPerSecond / traffic[1]->sentPerSecond, 4.0, 1e-9);
    ASSERT_FALSE(tray.summaries.empty());
    // The summary is the connected title line, then a line of rates starting with the up arrow.
    EXPECT_TRUE(tray.summaries.back().startsWith(QStringLiteral("Tavonix - 已连接 · 东京\n↑ ")))
        << tray.summaries.back().toStdString();

    deliver({ConnectionStatus::Disconnected, "已断开", std::nullopt});
    // Disconnecting sends an empty sample, so the traffic display clears.
    EXPECT_EQ(traffic.back(), std::nullopt);
    EXPECT_EQ(tray.summaries.back(), QString()) << "the tooltip goes back to its idle text";
}

TEST(TrafficRateTest, RatesAreDifferencesOverTheElapsedTime)
{
    TrafficRate rate;
    // The third argument is in milliseconds. The first sample has nothing before it, so its rate
    // is 0.
    EXPECT_EQ(rate.add(1000, 2000, 10'000).receivedPerSecond, 0);
    // 500 bytes sent over 500 ms gives 1000/s; 2000 bytes received gives 4000/s.
    const TrafficRate::Sample half = rate.add(1500, 4000, 10'500);
    EXPECT_DOUBLE_EQ(half.sentPerSecond, 1000);
    EXPECT_DOUBLE_EQ(half.receivedPerSecond, 4000);
    // Totals below the previous ones (10 < 1500) are taken as a restart: the rate is 0 and this
    // sample becomes the new base.
    const TrafficRate::Sample restarted = rate.add(10, 20, 11'500);
    EXPECT_EQ(restarted.sentPerSecond, 0) << "a new proxy run counts from 0 again";
    // (2058 − 10) bytes over 1000 ms gives 2048/s, measured from the restarted base.
    EXPECT_DOUBLE_EQ(rate.add(2058, 20, 12'500).sentPerSecond, 2048);
}

TEST(TrafficTextTest, AmountsAndRatesInBinaryUnits)
{
    const std::pair<qint64, const char*> amounts[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1536, "1.5 KB"}, {5 * (qint64{1} << 30), "5.0 GB"}, {-1, "0 B"}};
    for (const auto& [bytes, text] : amounts)
        EXPECT_EQ(TrafficText::amount(bytes), QString::fromUtf8(text)) << bytes;
    // 1024 × 12.3 bytes per second is 12.3 KB/s. The two rates are joined by two spaces.
    EXPECT_EQ(TrafficText::rates(1024 * 12.3, 0), QStringLiteral("↑ 12.3 KB/s  ↓ 0 B/s"));
}

// Which moments reach the desktop as notifications, and with which words.
TEST_F(VpnManagerTest, TrayNotifiesFailuresDropsRefusedCredentialsAndReconnects)
{
    NativeStatistics statistics;
    // Credentials are present but the bundle list is empty, so the toggle is refused for lack of a
    // bundle, and the first notice is the no-traffic text.
    storeAccount("[]", QStringLiteral("u"), QStringLiteral("p"));
    createManager();
    const QJsonObject tokyo = server("127.0.0.1", 316, "东京");
    using Notice = std::pair<QString, QString>;

    awaitTask(manager->toggleConnection(false));
    deliver({ConnectionStatus::Error, "连接失败", std::nullopt});
    deliver({ConnectionStatus::ConnectingTimeout, "请检查网络", tokyo});
    deliver({ConnectionStatus::Error, "x", std::nullopt});  // releases the guard the time-out kept
    // Each Error becomes a failure notice with a fixed prefix on its message. The time-out has its
    // own title and passes its message through unchanged.
    EXPECT_EQ(tray.notices, (std::vector<Notice>{{"连接失败", "您没有可用的流量包，无法启动VPN连接。"},
                                                 {"连接失败", "VPN操作失败: 连接失败"},
                                                 {"连接超时", "请检查网络"},
                                                 {"连接失败", "VPN操作失败: x"}}));
    tray.notices.clear();

    // Connected, then stopped by the user: nothing to tell; connecting again is no "reconnect".
    deliver({ConnectionStatus::Connected, "已连接到 东京", tokyo});
    deliver({ConnectionStatus::Disconnected, "已断开", std::nullopt});
    deliver({ConnectionStatus::Connected, "已连接到 东京", tokyo});
    EXPECT_TRUE(tray.notices.empty());

    // The upstream refuses the credentials: one notice per connection however often it refuses.
    statistics.pushRefusals(1);
    // A second push with a higher count adds no notice for the same connection.
    statistics.pushRefusals(2);
    turnFor(50ms);
    EXPECT_EQ(tray.notices,
              (std::vector<Notice>{{"代理认证失败", "服务器拒绝了代理凭据：流量包可能已用完或密码已更改"}}));
    tray.notices.clear();

    // The native side no longer reports the connection that nobody stopped: it dropped.
    answerConnected(native, false);
    // Cleared so the single false from the drop can be checked on its own.
    tray.statuses.clear();
    awaitTask(manager->checkVpnStatus());
    EXPECT_EQ(tray.notices, (std::vector<Notice>{{"连接已断开", "VPN连接已意外断开，请重新连接"}}));
    EXPECT_EQ(tray.statuses, std::vector<bool>{false}) << "the tray menu offers connecting again";
    // Still not connected on the next check, yet no second notice.
    awaitTask(manager->checkVpnStatus());
    EXPECT_EQ(tray.notices.size(), 1u) << "a drop is told once";

    deliver({ConnectionStatus::Connected, "已连接到 东京", tokyo});
    // A Connected event after a drop is told as a reconnect, with the event's message as the text.
    EXPECT_EQ(tray.notices.back(), (Notice{"已重新连接", "已连接到 东京"}));
}

// A connect that went on without its DNS server (the user refused the administrator prompt) is told
// once, through the real statistics handler's push.
TEST_F(VpnManagerTest, TrayTellsOnceThatARefusedPromptLeftDnsAlone)
{
    NativeStatistics statistics;
    createManager();
    deliver({ConnectionStatus::Connected, "已连接到 东京", server("127.0.0.1", 316, "东京")});
    using Notice = std::pair<QString, QString>;

    // With the flag set, the handler's totals push tells the module that DNS was left alone. A
    // second report with the flag still set brings no second notice.
    statistics.traffic.counters.dnsChangeDeclined = true;
    statistics.handler.onTrafficTotals(0, 0);
    ASSERT_TRUE(turnUntil([&] { return !tray.notices.empty(); }));
    statistics.handler.onTrafficTotals(10, 10);
    turnFor(50ms);
    EXPECT_EQ(tray.notices, (std::vector<Notice>{
                                {"未更改DNS", "未获得管理员授权，本次连接未更改DNS设置，网络仍使用原有的DNS服务器"}}));
}

// The native side as a running connection has it: the server in use answers "getCurrentServer", and
// "switchServer" moves it, recording where to.
class FailoverTest : public VpnManagerTest {
protected:
    // Pauses start at 20 ms and grow to 80 ms (see ThePauseBetweenLooksGrowsToItsLimit).
    // getCurrentServer answers from inUse at each call, so setting inUse changes which server the
    // native side reports.
    void SetUp() override
    {
        VpnManagerTest::SetUp();
        Timing timing = Timing::current();
        timing.failoverFirstPause = 20ms;
        timing.failoverLongestPause = 80ms;
        Timing::use(timing);
        answerConnected(native, true);
        native.answer("getCurrentServer",
                      [this](const tavonix::engine::MethodCall&, tavonix::engine::MethodResult& result) {
                          result.success(EncodableMap{{"host", inUse.value("host").toString().toStdString()},
                                                      {"port", static_cast<std::int32_t>(inUse.value("port").toInt())},
                                                      {"title", inUse.value("title").toString().toStdString()}});
                      });
        native.answer(
            "switchServer", [this](const tavonix::engine::MethodCall& call, tavonix::engine::MethodResult& result) {
                // Reads the four switch arguments: the proxy host, user name and password as
                // strings, and the port as a 32-bit integer.
                const auto& arguments = std::get<EncodableMap>(call.arguments());
                const auto text = [&](const char* key) {
                    return std::get<std::string>(*tavonix::engine::findValue(arguments, key));
                };
                switches.push_back({text("proxyHost"),
                                    std::get<std::int32_t>(*tavonix::engine::findValue(arguments, "proxyPort")),
                                    text("username"), text("password")});
                result.success(true);
            });
        // One bundle plus stored credentials, so failover switches carry alice and secret unless
        // an account refetch replaces them.
        storeAccount(R"([{"id":1}])", "alice", "secret");
    }

    void connectTo(const QJsonObject& server)
    {
        // Set before createManager, so the construction-time check already sees this server.
        inUse = server;
        createManager();
        deliver({ConnectionStatus::Connected, "已连接", server});
        // Cleared so that later checks see only what failover or renewal reports.
        changes.clear();
    }

    QString problemShown() const
    {
        // The problem text rides in the latest change's server object. It is empty when no change
        // came or the key is absent.
        return changes.empty() ? QString() : changes.back().second.value(ConnectionView::kProblemKey).toString();
    }

    struct Switch {
        std::string host;
        std::int32_t port;
        std::string username;
        std::string password;
    };
    // Built for every failover test, so the statistics channel is attached before any push is
    // sent.
    NativeStatistics statistics;
    QJsonObject inUse;
    std::vector<Switch> switches;
};

TEST_F(FailoverTest, ADeadServerIsLeftForTheFastestOneThatAnswers)
{
    LoopbackServer osaka(QHostAddress(QStringLiteral("127.0.0.3")));
    // Tokyo and Seoul sit on refusing ports; only Osaka listens. The switch must therefore land on
    // Osaka, carrying the stored credentials.
    const QJsonObject tokyo = server("127.0.0.1", refusingPort(), "东京");
    const QJsonObject seoul = server("127.0.0.2", refusingPort(), "首尔");
    const QJsonObject osakaEntry = server("127.0.0.3", osaka.port(), "大阪");
    serveCatalogue(QJsonArray{tokyo, seoul, osakaEntry});
    connectTo(tokyo);

    statistics.pushUpstreamFailing();
    ASSERT_TRUE(turnUntil([&] { return !switches.empty(); }, 10s));
    EXPECT_EQ(switches[0].host, "127.0.0.3");
    EXPECT_EQ(switches[0].port, osaka.port());
    EXPECT_EQ(switches[0].username, "alice");
    EXPECT_EQ(switches[0].password, "secret");
    ASSERT_TRUE(turnUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(changes.back(), (std::pair<bool, QJsonObject>{true, osakaEntry}));
    EXPECT_EQ(tray.notices.back(), (std::pair<QString, QString>{"服务器已切换", "已切换到服务器: 大阪"}));
    EXPECT_TRUE(logged("当前服务器无响应，已切换到: 大阪"));
    // The switch is made through switchServer alone, without stopping or restarting the VPN.
    EXPECT_EQ(native.count("stopVpn") + native.count("startVpn"), 0) << "the connection stays up";
}

// After sleep or a network change: the system proxy is written again and the server in use gets one
// probe, within seconds; a dead one is left as in the failover, a live one stays. Without a
// connection nothing is touched.
TEST_F(FailoverTest, AfterWakingTheProxyIsWrittenAgainAndTheServerInUseChecked)
{
    native.answerValue("setProxyMode", true);
    LoopbackServer tokyo;
    LoopbackServer osaka(QHostAddress(QStringLiteral("127.0.0.3")));
    const QJsonObject tokyoEntry = server("127.0.0.1", tokyo.port(), "东京");
    serveCatalogue(QJsonArray{tokyoEntry, server("127.0.0.3", osaka.port(), "大阪")});

    // The first round runs with no connection. After the settle time plus 300 ms, neither the
    // proxy is rewritten nor the server probed.
    answerConnected(native, false);
    createManager();
    wake->notice(QStringLiteral("系统已从睡眠中唤醒"));
    turnFor(std::chrono::milliseconds(NetworkWakeWatcher::kSettleMs + 300));
    EXPECT_EQ(native.count("setProxyMode"), 0) << "not connected";
    EXPECT_EQ(tokyo.accepted(), 0);
    // Destroyed before connectTo makes the connected manager, which also replaces wake.
    manager.reset();

    answerConnected(native, true);
    connectTo(tokyoEntry);
    QElapsedTimer sinceWake;
    sinceWake.start();
    wake->notice(QStringLiteral("系统已从睡眠中唤醒"));
    wake->notice(QStringLiteral("网络已恢复"));  // close together: one check
    // Exactly one accepted probe, although two signs were given.
    ASSERT_TRUE(turnUntil([&] { return tokyo.accepted() == 1; }, 5s));
    std::printf("resume check: the server in use probed %lld ms after the sign\n",
                static_cast<long long>(sinceWake.elapsed()));
    ASSERT_TRUE(turnUntil([&] { return !manager->isCheckingServer(); }));
    turnFor(100ms);
    EXPECT_EQ(native.count("setProxyMode"), 1);
    EXPECT_TRUE(switches.empty());
    EXPECT_EQ(osaka.accepted(), 0);
    EXPECT_TRUE(logged("系统已从睡眠中唤醒，正在检查当前服务器和系统代理"));

    // With Tokyo closed, the next sign's probe fails and the switch goes to Osaka.
    tokyo.close();
    wake->notice(QStringLiteral("网络已切换"));
    ASSERT_TRUE(turnUntil([&] { return !switches.empty(); }, 10s));
    EXPECT_EQ(switches[0].host, "127.0.0.3");
}

TEST_F(FailoverTest, NothingMovesWhileTheServerInUseAnswers)
{
    LoopbackServer tokyo;
    LoopbackServer osaka(QHostAddress(QStringLiteral("127.0.0.3")));
    serveCatalogue(QJsonArray{server("127.0.0.1", tokyo.port(), "东京"), server("127.0.0.3", osaka.port(), "大阪")});
    connectTo(server("127.0.0.1", tokyo.port(), "东京"));

    statistics.pushUpstreamFailing();
    // The push only makes the manager probe Tokyo. Since Tokyo answers, no catalogue request, no
    // other probe and no problem text follow.
    ASSERT_TRUE(turnUntil([&] { return tokyo.accepted() == 1; }));
    ASSERT_TRUE(turnUntil([&] { return !manager->isCheckingServer(); }));
    turnFor(100ms);
    EXPECT_TRUE(switches.empty());
    EXPECT_EQ(osaka.accepted(), 0) << "only the server in use is probed";
    EXPECT_TRUE(catalogueHost.requests().empty());
    EXPECT_TRUE(problemShown().isEmpty());
}

TEST_F(FailoverTest, WhenNoServerAnswersTheCardSaysSoAndTheFirstToAnswerIsTaken)
{
    // The port is taken but nothing listens on it yet. Both servers refuse at first.
    const int laterPort = refusingPort();
    const QJsonObject tokyo = server("127.0.0.2", refusingPort(), "东京");
    const QJsonObject osaka = server("127.0.0.1", laterPort, "大阪");
    serveCatalogue(QJsonArray{tokyo, osaka});
    connectTo(tokyo);

    statistics.pushUpstreamFailing();
    ASSERT_TRUE(turnUntil([&] { return problemShown() == QStringLiteral("所有服务器都无法连接"); }, 10s));
    // The problem text arrives with connected still true: the card reports trouble while the VPN
    // stays up.
    EXPECT_TRUE(changes.back().first) << "the connection is still up";
    // The looks go on by themselves; more pushes meanwhile add none.
    const std::size_t looks = catalogueHost.requests().size();
    statistics.pushUpstreamFailing();
    // At least two further catalogue requests come from the retry loop alone. The push sent
    // meanwhile starts no parallel round.
    ASSERT_TRUE(turnUntil([&] { return catalogueHost.requests().size() >= looks + 2; }, 10s));
    EXPECT_TRUE(switches.empty());

    QTcpServer revived;
    ASSERT_TRUE(revived.listen(QHostAddress::LocalHost, static_cast<quint16>(laterPort)));
    ASSERT_TRUE(turnUntil([&] { return !switches.empty(); }, 10s));
    EXPECT_EQ(switches[0].port, laterPort);
    ASSERT_TRUE(turnUntil([&] { return problemShown().isEmpty() && changes.back().second == osaka; }));
}

TEST_F(FailoverTest, ThePauseBetweenLooksGrowsToItsLimit)
{
    serveCatalogue(QJsonArray{server("127.0.0.2", refusingPort(), "首尔")});
    // getCurrentServer will report this refusing entry, and the catalogue's only server refuses as
    // well, so every round ends with all servers dead.
    inUse = server("127.0.0.1", refusingPort(), "东京");
    int deadCalls = 0;
    // ServerFailover is driven directly, without a manager. Only the all-dead callback is counted.
    ServerFailover failover({.switched = {}, .allServersDead = [&] { ++deadCalls; }, .serverBack = {}});
    awaitTask(failover.check());
    EXPECT_TRUE(failover.allServersDead());
    std::vector<std::chrono::milliseconds> pauses{failover.nextPause()};
    while (pauses.size() < 5) {
        const int before = deadCalls;
        ASSERT_TRUE(turnUntil([&] { return deadCalls > before && !failover.isChecking(); }, 10s));
        pauses.push_back(failover.nextPause());
    }
    // The pause doubles from failoverFirstPause, 20 → 40 → 80, then stays at failoverLongestPause.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{20ms, 40ms, 80ms, 80ms, 80ms}));
    failover.stop();
    const int stoppedAt = deadCalls;
    turnFor(200ms);
    // After stop, 200 ms, which is more than two longest pauses, passes with no further dead call.
    EXPECT_EQ(deadCalls, stoppedAt);
}

// The upstream refuses the account: the account is fetched again and the connection restarted with
// what it says now; refused again, the card tells why instead of "已启动".
TEST_F(FailoverTest, RefusedCredentialsAreFetchedAgainThenTheCardTellsWhy)
{
    struct Case {
        const char* name;
        const char* bundlesAfterRefetch;
        QString problem;
    };
    const Case cases[] = {{"bundle left", R"([{"id":1}])", "服务器拒绝了账号凭据"},
                          {"no traffic left", "[]", "流量包已用完"}};
    for (const Case& c : cases) {
        switches.clear();
        awaitTask(store->setString("token", "t0k3n"));
        // The account refetch answers with name alice2 and app_cert fresh. The switch expected
        // below uses these as user name and password. The bundle list differs per case.
        catalogueHost.answerWith([&](const httplib::Request&, httplib::Response& response) {
            response.status = 200;
            response.set_content(
                std::string(R"({"status":1,"data":{"username":"alice","name":"alice2","app_cert":"fresh","bundle":)")
                    + c.bundlesAfterRefetch + "}}",
                "application/json");
        });
        LoopbackServer tokyo;
        // The old manager is destroyed first, so two managers never exist at once.
        manager.reset();
        connectTo(server("127.0.0.1", tokyo.port(), "东京"));

        statistics.pushRefusals(2);
        turnFor(50ms);
        EXPECT_TRUE(switches.empty()) << c.name << ": two refusals are not yet a pattern";
        // Reaching kRefusalsBeforeRenewal makes the manager refetch the account and switch to the
        // same server with the new credentials.
        statistics.pushRefusals(VpnManager::kRefusalsBeforeRenewal);
        ASSERT_TRUE(turnUntil([&] { return !switches.empty(); }, 10s)) << c.name;
        EXPECT_EQ(switches[0].port, tokyo.port()) << c.name << ": the same server, new credentials";
        EXPECT_EQ(switches[0].username, "alice2") << c.name;
        EXPECT_EQ(switches[0].password, "fresh") << c.name;
        EXPECT_TRUE(problemShown().isEmpty()) << c.name;

        // Refused again after renewal, there is no second switch. The card shows why instead:
        // refused credentials if bundles remain, traffic used up if the list is empty.
        statistics.pushRefusals(VpnManager::kRefusalsBeforeRenewal);
        ASSERT_TRUE(turnUntil([&] { return problemShown() == c.problem; }, 10s)) << c.name;
        EXPECT_EQ(switches.size(), 1u) << c.name;
    }
}

}  // namespace
}  // namespace testsupport

}  // namespace tavonix::app
