// Noticing an upstream that no longer answers, and moving the running proxy to another upstream.
#include "proxy/upstream_health.h"
#include "proxy_fixture.h"

#include <thread>

namespace tavonix::testing {
namespace {

using namespace std::chrono_literals;
using proxy::UpstreamHealth;

// Tests UpstreamHealth's streak rule on its own, with injected times, and then through a running
// server. Refused or silently closing upstreams raise the alarm, while any reply keeps the
// upstream healthy. switchUpstream ends old tunnels, clears the alarms and keeps the listening
// port, and clients that arrive during a switch are still answered. The helpers open one CONNECT
// and poll the alarm count, and a last test connects over the IPv6 loopback.
TEST(UpstreamHealthTest, AlarmsOnlyOnAStreakWithinTheWindow)
{
    // Each step: after how long (from the start) a failure or an answer comes.
    struct Step {
        std::chrono::milliseconds at;
        bool failure;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::int32_t alarms;
    };
    // Three failures with no answer between them, inside the window, raise one alarm. These cases
    // show the window covers 2 s but not 11 s. After an alarm the count starts over, so six quick
    // failures give two alarms.
    const Case cases[] = {
        {"three quick failures", {{0ms, true}, {100ms, true}, {200ms, true}}, 1},
        {"two failures", {{0ms, true}, {100ms, true}}, 0},
        {"an answer between", {{0ms, true}, {100ms, true}, {150ms, false}, {200ms, true}}, 0},
        {"spread beyond the window", {{0ms, true}, {6s, true}, {11s, true}}, 0},
        {"a new streak after a stale one", {{0ms, true}, {11s, true}, {12s, true}, {13s, true}}, 1},
        {"six failures are two streaks",
         {{0ms, true}, {1ms, true}, {2ms, true}, {3ms, true}, {4ms, true}, {5ms, true}},
         2},
    };
    for (const Case& test : cases) {
        UpstreamHealth health;
        // Failure times are offsets from one base, so the window is tested without real waiting.
        const auto start = UpstreamHealth::Clock::now();
        for (const Step& step : test.steps) {
            if (step.failure)
                health.recordFailure(start + step.at);
            else
                health.recordAnswer();
        }
        EXPECT_EQ(health.alarms(), test.alarms) << test.name;
    }
}

class UpstreamHealthServerTest : public ProxyFixture {
protected:
    // A CONNECT through the local proxy; true when the tunnel was established.
    bool tunnelOpens()
    {
        TestClient client(port);
        client.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n");
        // Only a status line containing " 200 " counts. A closed or silent connection gives no
        // such text within 5 s.
        return client.receiveUntil("\r\n\r\n", 5s).find(" 200 ") != std::string::npos;
    }

    bool waitForAlarms(std::int32_t alarms)
    {
        // Polls for about 5 s, then demands the exact count, so an extra alarm also fails.
        for (int i = 0; i < 500 && server->getUpstreamAlarms() < alarms; ++i)
            std::this_thread::sleep_for(10ms);
        return server->getUpstreamAlarms() == alarms;
    }
};

TEST_F(UpstreamHealthServerTest, RefusedAndSilentlyClosingUpstreamsRaiseTheAlarm)
{
    // This peer closes each connection without a byte. unusedPort has nothing listening, so
    // connecting there is refused.
    ScriptedPeer closing([](Socket&) {});
    const std::uint16_t upstreams[] = {unusedPort(), closing.port()};
    for (const std::uint16_t upstream : upstreams) {
        startProxy(upstream);
        for (int i = 0; i < UpstreamHealth::kFailuresForAlarm; ++i)
            EXPECT_FALSE(tunnelOpens());
        EXPECT_TRUE(waitForAlarms(1)) << upstream;
        EXPECT_TRUE(log.waitFor("目标代理连续多次无响应，可能已失效"));
    }
}

TEST_F(UpstreamHealthServerTest, AnyAnswerEvenARefusalKeepsTheUpstreamHealthy)
{
    // A 407 is still an answer: twice the alarm threshold of failed tunnels raise no alarm, though
    // credential refusals are counted.
    const ScriptedPeer refusing([](Socket& connection) {
        readUntil(connection, "\r\n\r\n");
        sendAll(connection, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
    });
    startProxy(refusing.port());
    for (int i = 0; i < 2 * UpstreamHealth::kFailuresForAlarm; ++i)
        EXPECT_FALSE(tunnelOpens());
    EXPECT_TRUE(log.waitFor("目标代理拒绝了CONNECT请求"));
    EXPECT_EQ(server->getUpstreamAlarms(), 0);
    EXPECT_GE(server->getCredentialRefusals(), 1);
}

TEST_F(UpstreamHealthServerTest, SwitchingEndsTheOldTunnelsAndSendsNewOnesToTheNewUpstream)
{
    ScriptedPeer first = echoingUpstream();
    ScriptedPeer second = echoingUpstream();
    startProxy(first.port());
    const std::uint16_t listening = port;

    TestClient open(port);
    ASSERT_TRUE(open.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n"));
    ASSERT_NE(open.receiveUntil("\r\n\r\n").find(" 200 "), std::string::npos);

    // Switching to a port nobody listens on ends the open tunnel and makes each new CONNECT fail
    // until the alarm is raised.
    ASSERT_TRUE(server->switchUpstream("127.0.0.1", unusedPort(), "alice", "s3cr3t"));
    EXPECT_TRUE(open.receiveUntilEnd(5s).has_value()) << "the tunnel of the old upstream stays open";
    for (int i = 0; i < UpstreamHealth::kFailuresForAlarm; ++i)
        EXPECT_FALSE(tunnelOpens());
    ASSERT_TRUE(waitForAlarms(1));

    ASSERT_TRUE(server->switchUpstream("127.0.0.1", second.port(), "alice", "s3cr3t"));
    // The switch keeps the listening port and clears the alarms. New tunnels reach only the second
    // upstream.
    EXPECT_EQ(server->boundPort(), listening);
    EXPECT_EQ(server->getUpstreamAlarms(), 0);
    EXPECT_TRUE(tunnelOpens());
    EXPECT_EQ(second.connections(), 1);
    EXPECT_TRUE(log.waitFor("代理服务器已切换目标代理: 127.0.0.1:" + std::to_string(second.port())));
}

// Clients that arrive while a switch waits for the old sessions are held, not dropped: each one gets
// an answer (its tunnel, or its end when a later switch ended it), none waits for nothing.
TEST_F(UpstreamHealthServerTest, ClientsArrivingDuringASwitchAreAnswered)
{
    ScriptedPeer upstream = echoingUpstream();
    startProxy(upstream.port());
    std::atomic<int> silent{0};
    std::vector<std::thread> clients;
    // Eight clients race three switches to the same upstream. A client is counted silent only if
    // it got neither a 200 within 5 s nor an end within 1 s more.
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            TestClient client(port);
            client.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n");
            if (client.receiveUntil("\r\n\r\n", 5s).find(" 200 ") == std::string::npos
                && !client.receiveUntilEnd(1s).has_value())
                ++silent;
        });
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(server->switchUpstream("127.0.0.1", upstream.port(), "alice", "s3cr3t"));
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(silent.load(), 0);
    EXPECT_TRUE(tunnelOpens());
}

TEST_F(UpstreamHealthServerTest, NoSwitchWithoutARun)
{
    proxy::LocalProxyServer idle(log.sink());
    // A server that was never started has no run to switch.
    EXPECT_FALSE(idle.switchUpstream("127.0.0.1", 1, "", ""));
}

}  // namespace
}  // namespace tavonix::testing

namespace tavonix::testing {
namespace {

// Many systems resolve "localhost" to ::1 first: the proxy answers there too, on the same port.
TEST_F(UpstreamHealthServerTest, AnswersOnTheIpv6LoopbackToo)
{
    ScriptedPeer upstream = echoingUpstream();
    startProxy(upstream.port());
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    asio::error_code error;
    client.connect(asio::ip::tcp::endpoint(asio::ip::address_v6::loopback(), port), error);
    // Skips only when connecting failed and the proxy logged its IPv6 loopback line; any other
    // failure fails the test.
    if (error && log.contains("IPv6回环地址"))
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    ASSERT_FALSE(error) << error.message();
    asio::write(client, asio::buffer(std::string_view("CONNECT origin.test:443 HTTP/1.1\r\n\r\n")));
    std::string answer;
    // Reads up to the end of the answer head, which must carry a 200.
    asio::read_until(client, asio::dynamic_buffer(answer), "\r\n\r\n", error);
    EXPECT_NE(answer.find(" 200 "), std::string::npos) << answer;
}

}  // namespace
}  // namespace tavonix::testing
