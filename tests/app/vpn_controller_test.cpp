
// The connection controller: against the real native handlers on a platform thread with fake OS
// backends, and against a scripted native end for the answers the real one never gives.
#include "app/connection/proxy_mode_setting.h"
#include "await_task.h"
#include "bridge/system_proxy/pac_urls.h"
#include "tests/bridge/bridge_harness.h"
#include "vpn_scripted_native.h"
#include "vpn_test_fixture.h"

#include <atomic>

namespace tavonix::app {

namespace testsupport {
namespace {

using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;
using tavonix::engine::MethodCall;
using tavonix::engine::MethodResult;

// The server the controller falls back to when the catalogue has not answered within
// serverChoiceFallback; the tests compare the server of the "connecting" event against it.
const QJsonObject kDefaultServer{{"host", "default.tavonix.test"}, {"port", 316}, {"title", "默认服务器"}};

// Turns UTF-8 literals into QStrings in the same order, so an expected status sequence compares
// directly with statuses().
std::vector<QString> codes(std::initializer_list<const char*> list)
{
    std::vector<QString> result;
    for (const char* code : list)
        result.push_back(QString::fromUtf8(code));
    return result;
}

// True only when some recorded command has an argument exactly equal to word; a substring match
// does not count, and an empty journal gives false.
bool hasCommandWith(const tavonix::bridge::testing::SystemJournal& journal, const std::string& word)
{
    for (const auto& command : journal.taken())
        for (const auto& argument : command)
            if (argument == word)
                return true;
    return false;
}

// ---- against the real native handlers ----

class VpnControllerBridgeTest : public VpnTestFixture {
protected:
    // The base fixture is set up first, then VpnNativeCalls is pointed at the harness's app end,
    // so every native call in these tests reaches the real handlers.
    void SetUp() override
    {
        VpnTestFixture::SetUp();
        VpnNativeCalls::attachChannel(bridge.appEnd);
    }
    // Its journal records each system command the native handlers take, which the tests inspect
    // for PAC URLs, DNS servers and proxy modes.
    tavonix::bridge::testing::BridgeHarness bridge;
};

TEST_F(VpnControllerBridgeTest, StartsThroughTheFastestServerAndStops)
{
    // This is the only reachable server in the catalogue; the other one uses a refusing port, so
    // the speed test has to choose this one.
    LoopbackServer upstream;
    serveCatalogue({server("127.0.0.3", refusingPort(), "不通"), server("127.0.0.1", upstream.port(), "东京 1")});

    // True here only means the start was accepted; the outcome arrives later as status events,
    // which is why the test waits for "connected".
    EXPECT_TRUE(awaitTask(VpnService::startVpn("alice", "secret")));
    const VpnStatusEvent& connected = waitForStatus("connected");

    const QJsonObject chosen = server("127.0.0.1", upstream.port(), "东京 1");
    EXPECT_EQ(statuses(), codes({"selecting_server", "connecting", "connecting_background", "connected"}));
    EXPECT_EQ(events[0].message, QStringLiteral("正在选择最佳服务器..."));
    // The selecting event carries no server; every later event of the start carries the chosen
    // one.
    EXPECT_FALSE(events[0].server);
    EXPECT_EQ(events[1].message, QStringLiteral("正在连接"));
    EXPECT_EQ(events[1].server, chosen);
    EXPECT_EQ(events[2].message, QStringLiteral("正在处理"));
    EXPECT_EQ(connected.message, QStringLiteral("已连接到 东京 1"));
    EXPECT_EQ(connected.server, chosen);

    const auto current = bridge.vpnCall("getCurrentServer");
    EXPECT_TRUE(current.value
                == EncodableValue(EncodableMap{{"host", "127.0.0.1"}, {"port", upstream.port()}, {"title", "东京 1"}}));
    // With no mode set, the connection uses PAC, so the route PAC URL shows up among the system
    // commands, along with the catalogue server's DNS 9.9.9.9.
    EXPECT_TRUE(hasCommandWith(*bridge.journal, tavonix::bridge::routePacUrl()));
    EXPECT_TRUE(hasCommandWith(*bridge.journal, "9.9.9.9"));
    EXPECT_TRUE(awaitTask(VpnNativeCalls::isVpnConnected()));
    EXPECT_EQ(awaitTask(VpnNativeCalls::getConnectedServerInfo()), chosen);
    EXPECT_TRUE(logged("VPN [VPN]: 已选择服务器: 东京 1 (127.0.0.1:" + std::to_string(upstream.port()) + ")\n"));
    EXPECT_TRUE(logged("VPN [VPN]: 使用DNS服务器: 9.9.9.9:53\n"));
    EXPECT_TRUE(logged("VPN [VPN]: VPN启动结果: true\n"));

    // Clearing the events lets the stop sequence be checked on its own.
    events.clear();
    EXPECT_TRUE(awaitTask(VpnService::stopVpn()));
    waitForStatus("disconnected");
    EXPECT_EQ(statuses(), codes({"disconnecting", "disconnected"}));
    EXPECT_EQ(events[0].message, QStringLiteral("正在结束"));
    EXPECT_EQ(events[1].message, QStringLiteral("已断开"));
    EXPECT_FALSE(awaitTask(VpnNativeCalls::isVpnConnected()));
    // The last choice outlives the connection; the native side now names its "not connected" host.
    EXPECT_EQ(ServerCatalogue::selectedServer(), chosen);
    EXPECT_EQ(awaitTask(VpnNativeCalls::getConnectedServerInfo()),
              (QJsonObject{{"host", "未连接"}, {"port", 0}, {"title", "未知服务器"}}));
}

TEST_F(VpnControllerBridgeTest, CatalogueErrorEndsTheStartWithoutConnecting)
{
    // A 404 from the catalogue is wrapped by each layer it passes through, which gives the nested
    // prefixes in the expected message.
    catalogueHost.answerWith(404, "missing");
    EXPECT_TRUE(awaitTask(VpnService::startVpn("alice", "secret")));
    const VpnStatusEvent& error = waitForStatus("error");
    EXPECT_EQ(error.message, QStringLiteral("无法选择服务器: Exception: 服务异常: Exception: 服务异常: Exception: "
                                            "获取服务器列表失败: 404"));
    EXPECT_EQ(statuses(), codes({"selecting_server", "error"}));
    EXPECT_TRUE(logged("ERROR [VPN]: 选择服务器失败\n"));
    // Selection failed before any connect, so the system was never asked to change anything.
    EXPECT_TRUE(bridge.journal->taken().empty());
}

TEST_F(VpnControllerBridgeTest, SlowCatalogueFallsBackToTheDefaultServerAndIgnoresTheLateFailure)
{
    // The 200ms fallback is shorter than the 1s list timeout, so the controller gives up waiting
    // and uses the default server while the fetch is still pending.
    Timing timing = shrunkTiming();
    timing.serverChoiceFallback = 200ms;
    timing.serverListTimeout = 1s;
    Timing::use(timing);
    // Requests are held unanswered, so the fetch can only end by its own timeout.
    catalogueHost.holdRequests();

    EXPECT_TRUE(awaitTask(VpnService::startVpn("alice", "secret")));
    EXPECT_EQ(waitForStatus("connecting").server, kDefaultServer);
    EXPECT_TRUE(logged("VPN [VPN]: 获取服务器超时，使用默认服务器\n"));
    waitForStatus("connected");
    EXPECT_TRUE(hasCommandWith(*bridge.journal, "8.8.8.8"));

    // The fetch gives up after its own limit; the attempt has moved on and says nothing more.
    EXPECT_TRUE(turnUntil([&] { return logged("ERROR [服务器选择]: 选择服务器出错\n"); }));
    // Gives the late failure time to emit a status if it were going to; the sequence must stay at
    // the four statuses of the fallback connect.
    turnFor(100ms);
    EXPECT_EQ(statuses(), codes({"selecting_server", "connecting", "connecting_background", "connected"}));
    // The fallback connect records no selection, so the title below is the unknown-server title
    // even though the host and port are the default server's.
    EXPECT_FALSE(ServerCatalogue::selectedServer());
    EXPECT_EQ(awaitTask(VpnNativeCalls::getConnectedServerInfo()),
              (QJsonObject{{"host", "default.tavonix.test"}, {"port", 316}, {"title", "未知服务器"}}));
}

TEST_F(VpnControllerBridgeTest, RefusedNativeStartIsAnError)
{
    LoopbackServer upstream;
    serveCatalogue({server("127.0.0.1", upstream.port(), "东京 1")});
    bridge.journal->fail("auto");  // the system refuses the PAC change; the handler rolls back

    EXPECT_TRUE(awaitTask(VpnService::startVpn("alice", "secret")));
    EXPECT_EQ(waitForStatus("error").message, QStringLiteral("连接失败"));
    // Waits in case a stray status follows the error; "connecting_background" must not appear
    // after a refused start.
    turnFor(100ms);
    EXPECT_EQ(statuses(), codes({"selecting_server", "connecting", "error"}));
    EXPECT_TRUE(logged("VPN [VPN]: VPN启动结果: false\n"));
    EXPECT_FALSE(awaitTask(VpnNativeCalls::isVpnConnected()));
}

// The mode chosen in the module reaches the system through the native handler: kept for the next
// connect while idle, applied at once while connected, and a refusal keeps the mode that held.
TEST_F(VpnControllerBridgeTest, ProxyModeIsAppliedByTheNativeSide)
{
    using Mode = ProxyModeSetting::Mode;
    LoopbackServer upstream;
    serveCatalogue({server("127.0.0.1", upstream.port(), "东京 1")});
    std::vector<Mode> announced;
    QObject listening;
    QObject::connect(&ProxyModeSetting::instance(), &ProxyModeSetting::modeChanged, &listening,
                     [&](Mode mode) { announced.push_back(mode); });
    // Counts the commands whose second argument is "manual", which is how the journal records
    // global mode being applied.
    const auto manualCommands = [this] {
        int count = 0;
        for (const auto& command : bridge.journal->taken())
            count += command.at(1) == "manual" ? 1 : 0;
        return count;
    };

    // While idle the change is stored and announced, but no system command is issued.
    EXPECT_TRUE(awaitTask(ProxyModeSetting::instance().change(Mode::Global)));
    EXPECT_TRUE(bridge.journal->taken().empty()) << "no connection yet";
    EXPECT_EQ(awaitTask(ProxyModeSetting::load()), Mode::Global);
    awaitTask(VpnService::startVpn("alice", "secret"));
    waitForStatus("connected");
    // Connecting in global mode applies the manual proxy exactly once and never sets the PAC URL.
    EXPECT_EQ(manualCommands(), 1);
    EXPECT_FALSE(hasCommandWith(*bridge.journal, tavonix::bridge::routePacUrl()));

    // While connected, the change is applied at once, so the PAC URL now appears in the journal.
    EXPECT_TRUE(awaitTask(ProxyModeSetting::instance().change(Mode::Pac)));
    EXPECT_TRUE(hasCommandWith(*bridge.journal, tavonix::bridge::routePacUrl()));
    EXPECT_TRUE(logged("已切换到全局模式\n"));
    EXPECT_TRUE(logged("已切换到PAC模式\n"));

    // From here on manual commands fail, so switching back to global is refused.
    bridge.journal->fail("manual");
    EXPECT_FALSE(awaitTask(ProxyModeSetting::instance().change(Mode::Global)));
    EXPECT_EQ(awaitTask(ProxyModeSetting::load()), Mode::Pac);
    EXPECT_TRUE(bridge.vpn().pacApplied()) << "the PAC is back in place";
    // The refusal announces Pac again, so listeners learn which mode is still in force.
    EXPECT_EQ(announced, (std::vector<Mode>{Mode::Global, Mode::Pac, Mode::Pac}));
    EXPECT_TRUE(logged("切换代理模式失败\n"));
    awaitTask(VpnService::stopVpn());
}

// ---- against a scripted native end ----

class VpnControllerScriptedTest : public VpnTestFixture {
protected:
    // Every scripted test starts with a one-server catalogue on port 316 and a native start that
    // answers true; a test scripts only what it changes.
    void SetUp() override
    {
        VpnTestFixture::SetUp();
        VpnNativeCalls::attachChannel(native.appEnd);
        serveCatalogue({server("127.0.0.1", 316, "东京")});
        native.answerValue("startVpn", true);
    }
    VpnScriptedNative native;
};

TEST_F(VpnControllerScriptedTest, StartArgumentsFollowTheSelection)
{
    answerConnected(native, true);
    awaitTask(VpnService::startVpn("alice", "p@ss word"));
    waitForStatus("connected");
    ASSERT_EQ(native.count("startVpn"), 1);
    const EncodableValue expected =
        EncodableMap{{"proxyHost", "127.0.0.1"}, {"proxyPort", 316}, {"username", "alice"},   {"password", "p@ss word"},
                     {"dnsServer", "9.9.9.9"},   {"dnsPort", 53},    {"serverTitle", "东京"}, {"proxyMode", "pac"}};
    EXPECT_TRUE(native.calls().front().arguments() == expected);
}

TEST_F(VpnControllerScriptedTest, PollingReportsConnectedOnTheThirdCheck)
{
    // The answers are given in turn, false, false, true, so the third poll reports the connection.
    native.answerInTurn("isVpnConnected", {false, false, true});
    awaitTask(VpnService::startVpn("alice", "secret"));
    const VpnStatusEvent& connected = waitForStatus("connected");
    EXPECT_EQ(connected.message, QStringLiteral("已连接到 东京"));
    turnFor(150ms);
    // After a true answer, polling stops: the count stays at 3 even after another 150ms.
    EXPECT_EQ(native.count("isVpnConnected"), 3);
    EXPECT_EQ(statuses(), codes({"selecting_server", "connecting", "connecting_background", "connected"}));
}

TEST_F(VpnControllerScriptedTest, PollingGivesUpAfterThirtyChecks)
{
    answerConnected(native, false);
    awaitTask(VpnService::startVpn("alice", "secret"));
    const VpnStatusEvent& timeout = waitForStatus("connecting_timeout");
    EXPECT_EQ(timeout.message, QStringLiteral("请检查网络"));
    EXPECT_EQ(timeout.server, server("127.0.0.1", 316, "东京"));
    turnFor(150ms);
    // The poll is tried exactly 30 times, and then the controller gives up with
    // "connecting_timeout" and no "connected".
    EXPECT_EQ(native.count("isVpnConnected"), 30);
    EXPECT_FALSE(sawStatus("connected"));
}

TEST_F(VpnControllerScriptedTest, FailedNativeStartsAreReported)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        QString message;
    };
    const std::vector<Case> cases{
        {"false", [&] { native.answerValue("startVpn", false); }, QStringLiteral("连接失败")},
        {"no answer", [&] { native.answerValue("startVpn", EncodableValue()); }, QStringLiteral("连接失败")},
        {"error reply", [&] { native.answerError("startVpn", "INVALID_ARGUMENTS", "缺少必要参数"); },
         QStringLiteral("连接失败}")},
    };
    // Each case replaces the scripted startVpn answer and clears the events, so statuses from
    // earlier cases do not leak into the check.
    for (const Case& c : cases) {
        c.script();
        events.clear();
        awaitTask(VpnService::startVpn("alice", "secret"));
        EXPECT_EQ(waitForStatus("error").message, c.message) << c.name;
        turnFor(50ms);
        EXPECT_FALSE(sawStatus("connecting_background")) << c.name;
    }
    // No start succeeded, so polling of the connection state never began.
    EXPECT_EQ(native.count("isVpnConnected"), 0);
    // An error reply's message is logged as the error details.
    EXPECT_TRUE(logged("ERROR [VPN]: VPN连接失败\nError details: 缺少必要参数\n"));
}

TEST_F(VpnControllerScriptedTest, LateSelectionAfterTheFallbackIsIgnored)
{
    Timing timing = shrunkTiming();
    timing.serverChoiceFallback = 100ms;
    Timing::use(timing);
    answerConnected(native, true);
    // The flag is shared with the server thread through a shared_ptr, because the handler spins on
    // it until the test releases the catalogue answer after the fallback connect.
    auto release = std::make_shared<std::atomic<bool>>(false);
    catalogueHost.answerWith([release](const httplib::Request&, httplib::Response& response) {
        while (!release->load())
            std::this_thread::sleep_for(5ms);
        response.set_content(catalogue({server("127.0.0.1", 316, "东京")}), "application/json");
    });

    awaitTask(VpnService::startVpn("alice", "secret"));
    EXPECT_EQ(waitForStatus("connecting").server, kDefaultServer);
    waitForStatus("connected");
    release->store(true);
    // The late list is still processed and logs its single-server choice, yet the native start is
    // not called a second time.
    EXPECT_TRUE(turnUntil([&] { return logged("只有一个服务器，直接使用: 127.0.0.1"); }));
    turnFor(100ms);
    EXPECT_EQ(native.count("startVpn"), 1);
    EXPECT_EQ(statuses(), codes({"selecting_server", "connecting", "connecting_background", "connected"}));
}

TEST_F(VpnControllerScriptedTest, StopReportsTheNativeAnswer)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        bool expected;
        std::vector<QString> statuses;
        QString lastMessage;
    };
    const std::vector<Case> cases{
        {"true", [&] { native.answerValue("stopVpn", true); }, true, codes({"disconnecting", "disconnected"}),
         "已断开"},
        {"false", [&] { native.answerValue("stopVpn", false); }, false, codes({"disconnecting", "disconnected"}),
         "已断开"},
        {"no answer", [&] { native.answerValue("stopVpn", EncodableValue()); }, false,
         codes({"disconnecting", "disconnected"}), "已断开"},
        {"error reply", [&] { native.answerError("stopVpn", "BUSY", "忙"); }, false, codes({"disconnecting", "error"}),
         "失败: 忙"},
    };
    // true gives true; false or no answer give false but still end "disconnected"; an error reply
    // gives false and an "error" status whose message is "失败: " followed by the error message.
    for (const Case& c : cases) {
        c.script();
        events.clear();
        EXPECT_EQ(awaitTask(VpnService::stopVpn()), c.expected) << c.name;
        // Waits for both stop statuses; the guard below keeps back() from being called on an empty
        // list if they never come.
        turnUntil([&] { return events.size() >= 2; });
        EXPECT_EQ(statuses(), c.statuses) << c.name;
        if (!events.empty()) {
            EXPECT_EQ(events.back().message, c.lastMessage) << c.name;
        }
    }
}

TEST_F(VpnControllerScriptedTest, QueriesTurnFailuresIntoNeutralAnswers)
{
    answerConnected(native, true);
    native.answerValue("getActiveConnectionCount", 7);
    // Errors and missing answers become neutral values: false for the connection check and 0 for
    // the count, and each failure is logged.
    EXPECT_TRUE(awaitTask(VpnNativeCalls::isVpnConnected()));
    EXPECT_EQ(awaitTask(VpnNativeCalls::getActiveConnectionCount()), 7);

    native.answerError("isVpnConnected", "X", "坏了");
    native.answerValue("getActiveConnectionCount", EncodableValue());
    EXPECT_FALSE(awaitTask(VpnNativeCalls::isVpnConnected()));
    EXPECT_EQ(awaitTask(VpnNativeCalls::getActiveConnectionCount()), 0);
    native.answerError("getActiveConnectionCount", "X", "坏了");
    EXPECT_EQ(awaitTask(VpnNativeCalls::getActiveConnectionCount()), 0);
    EXPECT_TRUE(logged("ERROR [VPN]: 检查VPN状态失败\n"));
    EXPECT_TRUE(logged("ERROR [VPN]: 获取活跃连接数失败\n"));
}

TEST_F(VpnControllerScriptedTest, ConnectedServerInfoPrefersTheChosenServer)
{
    const QJsonObject notConnected{{"host", "未连接"}, {"port", 0}, {"title", "未连接"}};
    const QJsonObject stranger{{"host", "10.0.0.9"}, {"port", 8080}, {"title", "未知服务器"}};
    const EncodableValue strangerAnswer = EncodableMap{{"host", "10.0.0.9"}, {"port", 8080}, {"title", "x"}};

    // With no selection made, the native answer is used as is: no answer gives the not-connected
    // map, a stranger keeps its host and port but gets the unknown-server title, and an error
    // gives the failure host.
    native.answerValue("getCurrentServer", EncodableValue());
    EXPECT_EQ(awaitTask(VpnNativeCalls::getConnectedServerInfo()), notConnected);
    native.answerValue("getCurrentServer", strangerAnswer);
    EXPECT_EQ(awaitTask(VpnNativeCalls::getConnectedServerInfo()), stranger);
    native.answerError("getCurrentServer", "X", "坏了");
    EXPECT_EQ(awaitTask(VpnNativeCalls::getConnectedServerInfo()),
              (QJsonObject{{"host", "获取失败"}, {"port", 0}, {"title", "未知服务器"}}));
    EXPECT_TRUE(logged("ERROR [VPN]: 获取当前服务器信息失败\n"));

    QJsonObject chosen = server("127.0.0.1", 316, "东京");
    chosen.insert("country", "JP");
    serveCatalogue({chosen});
    // This records the selection, so the cases below can prefer it, extra "country" field
    // included.
    awaitTask(ServerCatalogue::selectFastestServer());
    struct Case {
        const char* name;
        EncodableValue answer;
        QJsonObject expected;
    };
    // A host equal to the chosen one, an empty host, a non-map answer or no answer all yield the
    // chosen server; any other host is reported with the unknown-server title, and a missing port
    // is reported as 0.
    const std::vector<Case> cases{
        {"same host", EncodableMap{{"host", "127.0.0.1"}, {"port", 316}, {"title", "东京"}}, chosen},
        {"other host", strangerAnswer, stranger},
        {"host without port", EncodableMap{{"host", "10.0.0.9"}},
         QJsonObject{{"host", "10.0.0.9"}, {"port", 0}, {"title", "未知服务器"}}},
        {"empty host", EncodableMap{{"host", ""}, {"port", 1}}, chosen},
        {"no map", EncodableValue(true), chosen},
        {"nothing", EncodableValue(), chosen},
    };
    for (const Case& c : cases) {
        native.answerValue("getCurrentServer", c.answer);
        EXPECT_EQ(awaitTask(VpnNativeCalls::getConnectedServerInfo()), c.expected) << c.name;
    }
}

TEST(VpnStatusStream, DeliversLaterEventsInOrderAndAsynchronously)
{
    VpnStatusStream stream;
    // This event is added before anyone listens, so no listener receives it; only later events are
    // delivered.
    stream.add({ConnectionStatus::SelectingServer, "early", std::nullopt});
    std::vector<QString> first;
    std::vector<QString> second;
    auto firstListener = stream.listen([&](const VpnStatusEvent& event) { first.push_back(event.message); });
    stream.add({ConnectionStatus::Connecting, "a", std::nullopt});
    // Registered after "a" was added, so it could only ever receive "b" and "c".
    auto secondListener = stream.listen([&](const VpnStatusEvent& event) { second.push_back(event.message); });
    stream.add({ConnectionStatus::Connected, "b", std::nullopt});
    EXPECT_TRUE(first.empty());  // nothing is delivered inside add
    stream.add({ConnectionStatus::Disconnecting, "c", std::nullopt});
    // Cancelling discards events already queued for this listener, so second stays empty even
    // though "b" and "c" were added while it listened.
    secondListener.cancel();  // also drops what was already on its way
    ASSERT_TRUE(turnUntil([&] { return first.size() == 3; }, 5s));
    // An extra turn catches any late or duplicate delivery before the order is checked.
    turnFor(20ms);
    EXPECT_EQ(first, (std::vector<QString>{"a", "b", "c"}));
    EXPECT_TRUE(second.empty());
}

}  // namespace
}  // namespace testsupport

}  // namespace tavonix::app
