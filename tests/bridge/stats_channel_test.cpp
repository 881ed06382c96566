/*
 * Exercises the statistics channel through BridgeHarness. Calls go in as the application module
 * makes them: getStats, updateStats, getConnections and closeConnection. Pushes come back as
 * onStatsUpdate, upstream refusals, failure streaks and declined DNS changes. A test catches these
 * pushes with its own method handler on statsChannel, records them under a mutex, and reads the
 * counts under the same mutex. Pushes arrive asynchronously, so turnUntil runs the event loop
 * until a count is reached. The same call with a time limit, expected to return false, shows that
 * nothing more arrived.
 */
#include "bridge_harness.h"
#include "engine/standard_message_codec.h"
#include "fake_process_elevation.h"
#include "tests/support/loopback.h"

#include <algorithm>
#include <atomic>

namespace tavonix::bridge::testing {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;
using Kind = MethodReply::Kind;

// Builds the map that getStats answers and onStatsUpdate pushes. The totals are EncodableValue so
// a case can give a 32-bit int for small totals and a 64-bit one beyond.
EncodableValue statistics(EncodableValue sent, EncodableValue received, std::int32_t active)
{
    return EncodableMap{
        {"bytesSent", std::move(sent)}, {"bytesReceived", std::move(received)}, {"activeConnections", active}};
}

// EXPECT rather than ASSERT lets a test go on after one wrong reply.
void expectValue(const MethodReply& reply, const EncodableValue& expected)
{
    EXPECT_EQ(reply.kind, Kind::Success);
    EXPECT_TRUE(reply.value == expected);
}

// The startVpn arguments; the proxy tests replace proxyPort with a scripted upstream or an unused
// port.
EncodableMap connectArguments()
{
    return {{"proxyHost", "127.0.0.1"}, {"proxyPort", 3128}, {"username", "u"}, {"password", "p"}};
}

TEST(StatisticsMap, TotalsBeyond32BitsTravelWhole)
{
    EXPECT_TRUE(StatsChannelHandler::statisticsMap(5'000'000'000, 7, 2)
                == statistics(std::int64_t{5'000'000'000}, 7, 2));
    // The width follows the value: 2,147,483,647 stays a 32-bit int, while 2,147,483,648 travels
    // as a 64-bit one.
    EXPECT_TRUE(StatsChannelHandler::statisticsMap(2'147'483'647, 2'147'483'648, 0)
                == statistics(2'147'483'647, std::int64_t{2'147'483'648}, 0));

    // Through the codec the receiver sees 5,000,000,000, not its low 32 bits (705,032,704).
    const auto& codec = engine::StandardMessageCodec::instance();
    const EncodableValue decoded = codec.decode(codec.encode(StatsChannelHandler::statisticsMap(5'000'000'000, 0, 0)));
    EXPECT_EQ(std::get<std::int64_t>(std::get<EncodableMap>(decoded).at("bytesSent")), 5'000'000'000);
}

// A fresh harness per test, so totals, handlers and the proxy start anew.
class StatsChannelTest : public ::testing::Test {
protected:
    BridgeHarness bridge;
};

// The second update gives bytesSent as the string "7" and the sent total stays at 100. A field
// that is not an integer adds nothing, while the 64-bit received value is added whole.
TEST_F(StatsChannelTest, UpdateStatsAddsToTheTotalsThatGetStatsAnswers)
{
    expectValue(bridge.statsCall("getStats"), statistics(0, 0, 0));

    expectValue(bridge.statsCall("updateStats", EncodableMap{{"bytesSent", 100}}), true);
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "收到统计数据通道调用: updateStats"));
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "更新流量统计: 发送=100 接收=0"));
    expectValue(bridge.statsCall("updateStats",
                                 EncodableMap{{"bytesSent", "7"}, {"bytesReceived", std::int64_t{5'000'000'000}}}),
                true);
    expectValue(bridge.statsCall("getStats"), statistics(100, std::int64_t{5'000'000'000}, 0));

    // A plain number in place of the argument map is refused.
    const MethodReply refused = bridge.statsCall("updateStats", 100);
    EXPECT_EQ(refused.kind, Kind::Error);
    EXPECT_EQ(refused.code, "INVALID_ARGUMENTS");
    EXPECT_EQ(refused.message, "缺少必要参数");
    EXPECT_EQ(bridge.statsCall("resetStats").kind, Kind::NotImplemented);
}

// A successful start replaces the totals gathered from updateStats with the proxy's own, which
// start at zero. After stopVpn those remain and updates add to them: 0 + 5 = 5, with the earlier
// 10 and 20 gone.
TEST_F(StatsChannelTest, SuccessfulStartZeroesTheTotalsAndStopKeepsThem)
{
    expectValue(bridge.statsCall("updateStats", EncodableMap{{"bytesSent", 10}, {"bytesReceived", 20}}), true);
    ASSERT_EQ(bridge.vpnCall("startVpn", connectArguments()).kind, Kind::Success);
    expectValue(bridge.statsCall("getStats"), statistics(0, 0, 0));  // the proxy's own totals, no client yet

    ASSERT_EQ(bridge.vpnCall("stopVpn").kind, Kind::Success);
    expectValue(bridge.statsCall("updateStats", EncodableMap{{"bytesSent", 5}}), true);
    expectValue(bridge.statsCall("getStats"), statistics(5, 0, 0));
}

TEST_F(StatsChannelTest, PushesOncePerSecondWhileTheProxyRunsAndNeverAfterItStopped)
{
    std::mutex mutex;
    std::vector<EncodableValue> pushes;
    // Starts true and is ANDed with each push's thread check, so a single push on another thread
    // leaves it false.
    std::atomic<bool> pushedOnAppThread{true};
    // The test thread acts as the application's GUI thread, as set up in the test main.
    QThread* appThread = QThread::currentThread();
    bridge.statsChannel.setMethodCallHandler(
        [&](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            if (call.method() == "onStatsUpdate") {
                std::lock_guard lock(mutex);
                pushes.push_back(call.arguments());
                pushedOnAppThread = pushedOnAppThread && QThread::currentThread() == appThread;
            }
            result->success();
        });
    const auto pushCount = [&] {
        std::lock_guard lock(mutex);
        return pushes.size();
    };

    // Nothing while stopped.
    ASSERT_FALSE(BridgeHarness::turnUntil([&] { return pushCount() > 0; }, std::chrono::milliseconds(1500)));

    ASSERT_EQ(bridge.vpnCall("startVpn", connectArguments()).kind, Kind::Success);
    // Two pushes show the report repeats. The first carries zero totals because no client has
    // connected yet.
    ASSERT_TRUE(BridgeHarness::turnUntil([&] { return pushCount() >= 2; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(pushes[0] == statistics(0, 0, 0));
    }
    EXPECT_TRUE(pushedOnAppThread);
    // Each report is also logged with the active count and both totals.
    EXPECT_TRUE(bridge.log.contains(LogLevel::Info, "当前活跃连接数: 0, 总发送: 0, 总接收: 0"));

    ASSERT_EQ(bridge.vpnCall("stopVpn").kind, Kind::Success);
    // A push queued before the stop may still be on its way; one more round trip lets it arrive.
    ASSERT_EQ(bridge.vpnCall("isVpnConnected").kind, Kind::Success);
    const std::size_t afterStop = pushCount();
    // 2.5 seconds spans two report periods, and no push may arrive in them.
    EXPECT_FALSE(BridgeHarness::turnUntil([&] { return pushCount() > afterStop; }, std::chrono::milliseconds(2500)));
}

// An upstream that no longer takes the account's credentials (bundle used up, password changed): each
// refused CONNECT reaches the module once as "onUpstreamAuthRejected", on the application's thread.
TEST_F(StatsChannelTest, UpstreamCredentialRefusalsArePushedOnce)
{
    // Reads each request's header and answers 407, so every CONNECT through the local proxy is
    // refused for its credentials.
    tavonix::testing::ScriptedPeer upstream([](tavonix::testing::Socket& connection) {
        tavonix::testing::readUntil(connection, "\r\n\r\n");
        tavonix::testing::sendAll(connection, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                              "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n");
    });
    std::mutex mutex;
    std::vector<EncodableValue> refusals;
    bridge.statsChannel.setMethodCallHandler(
        [&](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            if (call.method() == contract::push::kUpstreamAuthRejected) {
                std::lock_guard lock(mutex);
                refusals.push_back(call.arguments());
            }
            result->success();
        });
    const auto refusalCount = [&] {
        std::lock_guard lock(mutex);
        return refusals.size();
    };
    EncodableMap arguments = connectArguments();
    // Points the bridge at the scripted upstream instead of port 3128.
    arguments["proxyPort"] = static_cast<std::int32_t>(upstream.port());
    ASSERT_EQ(bridge.vpnCall("startVpn", arguments).kind, Kind::Success);

    const auto refusedConnect = [&] {
        // Connects to the port the local proxy actually bound, sends one CONNECT, and reads until
        // the proxy ends the reply.
        tavonix::testing::TestClient client(bridge.vpn().localProxy()->boundPort());
        ASSERT_TRUE(client.sendAll("CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n"));
        client.receiveUntilEnd();
    };
    refusedConnect();
    // The wait spans more than two once-per-second reports.
    ASSERT_TRUE(BridgeHarness::turnUntil([&] { return refusalCount() == 1; }));
    // Later reports without a new refusal push nothing more.
    EXPECT_FALSE(BridgeHarness::turnUntil([&] { return refusalCount() > 1; }, std::chrono::milliseconds(2200)));
    refusedConnect();
    ASSERT_TRUE(BridgeHarness::turnUntil([&] { return refusalCount() == 2; }));
    {
        std::lock_guard lock(mutex);
        // The refusals field carries the running total, 1 and then 2, not the number since the
        // last push.
        EXPECT_TRUE(refusals[0] == EncodableValue(EncodableMap{{"refusals", 1}}));
        EXPECT_TRUE(refusals[1] == EncodableValue(EncodableMap{{"refusals", 2}}));
    }
    EXPECT_TRUE(bridge.log.contains(LogLevel::Error, "上游代理拒绝了代理凭据 (407)，累计次数: 1"));
}

// A server that stopped answering: a streak of refused connects reaches the module once as
// "onUpstreamFailing"; moving to a server that answers starts the count again.
TEST_F(StatsChannelTest, UpstreamFailureStreaksArePushedAndASwitchStartsAfresh)
{
    std::mutex mutex;
    std::vector<EncodableValue> alarms;
    bridge.statsChannel.setMethodCallHandler(
        [&](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            if (call.method() == contract::push::kUpstreamFailing) {
                std::lock_guard lock(mutex);
                alarms.push_back(call.arguments());
            }
            result->success();
        });
    const auto alarmCount = [&] {
        std::lock_guard lock(mutex);
        return alarms.size();
    };
    EncodableMap arguments = connectArguments();
    // Nothing listens on this port, so each CONNECT the proxy forwards to it fails.
    arguments["proxyPort"] = static_cast<std::int32_t>(tavonix::testing::unusedPort());
    ASSERT_EQ(bridge.vpnCall("startVpn", arguments).kind, Kind::Success);
    const auto failedConnects = [&](int count) {
        for (int i = 0; i < count; ++i) {
            tavonix::testing::TestClient client(bridge.vpn().localProxy()->boundPort());
            ASSERT_TRUE(client.sendAll("CONNECT example.test:443 HTTP/1.1\r\n\r\n"));
            client.receiveUntilEnd();
        }
    };
    // Two failed connects stay below the alarm; the third one raises it, and only once.
    failedConnects(2);
    EXPECT_FALSE(BridgeHarness::turnUntil([&] { return alarmCount() > 0; }, std::chrono::milliseconds(1500)));
    failedConnects(1);
    ASSERT_TRUE(BridgeHarness::turnUntil([&] { return alarmCount() == 1; }));
    EXPECT_FALSE(BridgeHarness::turnUntil([&] { return alarmCount() > 1; }, std::chrono::milliseconds(1500)));
    {
        std::lock_guard lock(mutex);
        // The alarm carries its running count, 1 for the first streak.
        EXPECT_TRUE(alarms[0] == EncodableValue(EncodableMap{{"alarms", 1}}));
    }

    // After a switch the new server's first streak is pushed again.
    EncodableMap other = connectArguments();
    other["proxyPort"] = static_cast<std::int32_t>(tavonix::testing::unusedPort());
    // Moves to a second unused port; three failures there push a second alarm, so the streak
    // starts over for each server.
    ASSERT_EQ(bridge.vpnCall("switchServer", other).kind, Kind::Success);
    failedConnects(3);
    ASSERT_TRUE(BridgeHarness::turnUntil([&] { return alarmCount() == 2; }));
}

// The list of open connections, and closing one of them from the list.
TEST_F(StatsChannelTest, ListsOpenConnectionsAndClosesTheChosenOne)
{
    // Answers the CONNECT with 200, then holds the tunnel open for up to ten seconds waiting for
    // text that never comes, so both connections stay listed.
    tavonix::testing::ScriptedPeer upstream([](tavonix::testing::Socket& connection) {
        tavonix::testing::readUntil(connection, "\r\n\r\n");
        tavonix::testing::sendAll(connection, "HTTP/1.1 200 Connection established\r\n\r\n");
        tavonix::testing::readUntil(connection, "never", std::chrono::seconds(10));
    });
    EncodableMap arguments = connectArguments();
    arguments["proxyPort"] = static_cast<std::int32_t>(upstream.port());
    ASSERT_EQ(bridge.vpnCall("startVpn", arguments).kind, Kind::Success);
    tavonix::testing::TestClient first(bridge.vpn().localProxy()->boundPort());
    tavonix::testing::TestClient second(bridge.vpn().localProxy()->boundPort());
    // Each client waits for the end of the 200 header before the listing, so both tunnels are
    // established when getConnections is asked.
    for (auto [client, target] : {std::pair{&first, "a.test:443"}, std::pair{&second, "b.test:8443"}}) {
        ASSERT_TRUE(client->sendAll(std::string("CONNECT ") + target + " HTTP/1.1\r\n\r\n"));
        ASSERT_FALSE(client->receiveUntil("\r\n\r\n").empty());
    }

    const auto listed = bridge.statsCall("getConnections");
    ASSERT_EQ(listed.kind, Kind::Success);
    // A list of maps with target, id, bytesSent and ageSeconds. Its order is not relied on, so the
    // targets are sorted before the comparison.
    const auto& connections = std::get<engine::EncodableList>(listed.value);
    ASSERT_EQ(connections.size(), 2u);
    std::vector<std::string> targets;
    std::int32_t idOfSecond = 0;
    for (const EncodableValue& entry : connections) {
        const auto& map = std::get<EncodableMap>(entry);
        const std::string target = std::get<std::string>(map.at("target"));
        targets.push_back(target);
        if (target == "b.test:8443")
            idOfSecond = std::get<std::int32_t>(map.at("id"));
        EXPECT_TRUE(std::holds_alternative<std::int32_t>(map.at("bytesSent")));
        EXPECT_TRUE(std::holds_alternative<std::int32_t>(map.at("ageSeconds")));
    }
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"a.test:443", "b.test:8443"}));

    // An open id answers true and ends that client's stream, while the other tunnel still takes
    // data.
    EXPECT_TRUE(std::get<bool>(bridge.statsCall("closeConnection", EncodableMap{{"id", idOfSecond}}).value));
    EXPECT_TRUE(second.receiveUntilEnd().has_value());
    EXPECT_TRUE(first.sendAll("still open"));
    const auto listedCount = [&] {
        return std::get<engine::EncodableList>(bridge.statsCall("getConnections").value).size();
    };
    // The closed entry leaves the list asynchronously, so the test waits for the list to shrink to
    // one.
    ASSERT_TRUE(BridgeHarness::turnUntil([&] { return listedCount() == 1; }));
    // An id already closed answers false; an id given as a string is an argument error.
    EXPECT_FALSE(std::get<bool>(bridge.statsCall("closeConnection", EncodableMap{{"id", idOfSecond}}).value));
    EXPECT_EQ(bridge.statsCall("closeConnection", EncodableMap{{"id", "1"}}).kind, Kind::Error);
    ASSERT_EQ(bridge.vpnCall("stopVpn").kind, Kind::Success);
}

// A connect that went on without its DNS server because the user refused the administrator prompt
// is told to the module once, with the statistics of that connection.
TEST(StatsChannelDnsNotice, ARefusedDnsPromptIsPushedOnce)
{
    auto script = std::make_shared<ElevationScript>();  // no consent: the user declines
    BridgeHarness bridge(nullptr, std::make_unique<FakeProcessElevation>(script));
    std::atomic<int> notices{0};
    bridge.statsChannel.setMethodCallHandler(
        [&](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            if (call.method() == contract::push::kDnsChangeDeclined)
                ++notices;
            result->success();
        });
    EncodableMap arguments = connectArguments();
    // A dnsServer makes startVpn ask for elevation. With the prompt declined, the connect still
    // answers true and the decline is pushed.
    arguments["dnsServer"] = "8.8.8.8";
    expectValue(bridge.vpnCall("startVpn", arguments), true);

    ASSERT_TRUE(BridgeHarness::turnUntil([&] { return notices == 1; }));
    // Exactly one notice, even after two report periods.
    EXPECT_FALSE(BridgeHarness::turnUntil([&] { return notices > 1; }, std::chrono::milliseconds(2200)));
    expectValue(bridge.vpnCall("stopVpn"), true);

    // A connect whose DNS change is made tells nothing.
    script->consent = [](const std::vector<std::string>&) {
        return ProcessElevation::Run{ProcessElevation::Run::Outcome::Exited, 0, 0};
    };
    expectValue(bridge.vpnCall("startVpn", arguments), true);
    EXPECT_FALSE(BridgeHarness::turnUntil([&] { return notices > 1; }, std::chrono::milliseconds(2200)));
}

}  // namespace
}  // namespace tavonix::bridge::testing
