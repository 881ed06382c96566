/*
 * Drives a LocalProxyServer through its lifecycle on top of ProxyFixture: a refused second start,
 * bind failures on a taken port, how credentials appear in the start log, stop and restart, the
 * client time-out, an unreachable upstream and the periodic stats callback. Each test judges the
 * outcome by return values, the server's getters and the lines the captured log holds.
 */
#include "proxy_fixture.h"
#include "tests/support/socket_error_codes.h"

#include <thread>

namespace tavonix::testing {
namespace {

using namespace std::chrono_literals;

class LocalProxyServerTest : public ProxyFixture {};

TEST_F(LocalProxyServerTest, RefusesASecondStartAndKeepsTheFirstRun)
{
    startProxy(unusedPort());
    EXPECT_FALSE(server->start(0, "other.test", 1, "", ""));
    EXPECT_TRUE(log.contains("E 代理服务器已经在运行"));
    EXPECT_TRUE(server->isRunning());
    // No client has connected, so both totals of the first run are still zero.
    EXPECT_EQ(server->getBytesSent(), 0);
    EXPECT_EQ(server->getBytesReceived(), 0);
    EXPECT_TRUE(log.contains("目标代理: 127.0.0.1:"));
}

TEST_F(LocalProxyServerTest, FailsToStartOnATakenPortAndSaysWhy)
{
    // holder keeps a listening port for its lifetime, and its empty handler leaves connections
    // alone, so the port stays taken.
    ScriptedPeer holder([](Socket&) {});
    proxy::LocalProxyServer second(log.sink());
    EXPECT_FALSE(second.start(holder.port(), "127.0.0.1", 3128, "u", "p"));
    EXPECT_FALSE(second.isRunning());
    // addressInUseError supplies the platform's own address-in-use code, so the expected text
    // matches on each platform.
    EXPECT_TRUE(log.contains("E 绑定socket失败: " + std::to_string(addressInUseError())));
    EXPECT_FALSE(log.contains("代理服务器启动在端口"));
    // stop on a server that never started must log nothing and do no harm.
    second.stop();
    EXPECT_FALSE(log.contains("正在停止代理服务器..."));
}

TEST_F(LocalProxyServerTest, ASecondServerCannotTakeTheFirstsPort)
{
    startProxy(unusedPort());
    proxy::LocalProxyServer second(log.sink());
    EXPECT_FALSE(second.start(server->boundPort(), "127.0.0.1", 3128, "u", "p"));
    EXPECT_TRUE(log.contains("E 绑定socket失败: " + std::to_string(addressInUseError())));
    EXPECT_TRUE(server->isRunning());
}

TEST_F(LocalProxyServerTest, LogsCredentialsOnlyAsPresentOrAbsent)
{
    // Each case leaves one credential empty, and the expected lines show credentials only as
    // present or absent; TearDown also checks that no line holds the password.
    const std::pair<std::string, std::string> cases[] = {{"", "s3cr3t"}, {"bob", ""}};
    const char* expected[] = {"用户名: 无, 密码: 已提供", "用户名: bob, 密码: 无"};
    for (int i = 0; i < 2; ++i) {
        proxy::LocalProxyServer local(log.sink());
        // Upstream port 1 is never dialled because no client arrives, and listening port 0 lets
        // the system choose.
        ASSERT_TRUE(local.start(0, "127.0.0.1", 1, cases[i].first, cases[i].second));
        EXPECT_TRUE(log.contains(expected[i]));
    }
}

TEST_F(LocalProxyServerTest, StopEndsAndRestartGoesOnNumberingSessions)
{
    startProxy(unusedPort());
    {
        // Closing the client at the end of this block makes the session's read fail, which
        // produces the line awaited next.
        TestClient client(port);
        ASSERT_TRUE(log.waitFor("新客户端连接"));
    }
    ASSERT_TRUE(log.waitFor("接收客户端请求失败或连接已断开"));
    server->stop();
    EXPECT_TRUE(log.contains("正在停止代理服务器..."));
    EXPECT_TRUE(log.contains("代理服务器线程已退出"));
    EXPECT_TRUE(log.contains("代理服务器已停止"));
    EXPECT_FALSE(server->isRunning());

    // The same object restarts on a new system-chosen port, so boundPort must be read again.
    ASSERT_TRUE(server->start(0, "127.0.0.1", unusedPort(), "", ""));
    TestClient again(server->boundPort());
    ASSERT_TRUE(log.waitForCount("新客户端连接", 2));
    ASSERT_TRUE(again.sendAll("GET http://x.test/ HTTP/1.1\r\n\r\n"));
    // The upstream is an unused port, so the connect fails and the client is closed without any
    // response.
    EXPECT_TRUE(again.closedWithoutData());
    // Numbers are process-wide: whatever the first session got, the next one is higher.
    int numbers[2] = {0, 0};
    int found = 0;
    for (const auto& line : log.lines()) {
        // The marker is 7 bytes in UTF-8 (two 3-byte characters plus '-'), so stoi starts at the
        // digits after it and stops at the first non-digit, e.g. "会话-12]" gives 12.
        if (line.find("新客户端连接") != std::string::npos && found < 2)
            numbers[found++] = std::stoi(line.substr(line.find("会话-") + 7));
    }
    ASSERT_EQ(found, 2) << log.joined();
    EXPECT_GT(numbers[1], numbers[0]);
}

TEST_F(LocalProxyServerTest, StopDoesNotWaitForIdleClients)
{
    startProxy(unusedPort());
    TestClient idle(port);
    ASSERT_TRUE(log.waitFor("新客户端连接"));
    server->stop();  // with the 30 s client time-out this would hang the test until it expires
    EXPECT_TRUE(idle.closedWithoutData(5s));
}

TEST_F(LocalProxyServerTest, DropsASilentClientAfterItsTimeOut)
{
    // Only the first ProxyTimeouts field is cut to 300 ms, so a client that sends nothing is
    // dropped quickly while the other limits stay long.
    startProxy(unusedPort(), "alice", "s3cr3t", {std::chrono::milliseconds(300), 30s, 10s});
    TestClient silent(port);
    EXPECT_TRUE(silent.closedWithoutData());
    EXPECT_TRUE(log.waitFor("E [会话-"));
    EXPECT_TRUE(log.contains("接收客户端请求失败或连接已断开"));
    // The session ends before the proxy tries to reach the upstream.
    EXPECT_FALSE(log.contains("正在连接到目标代理"));
}

TEST_F(LocalProxyServerTest, ClosesTheClientWithoutAnswerWhenTheUpstreamIsUnreachable)
{
    startProxy(unusedPort());
    TestClient client(port);
    ASSERT_TRUE(client.sendAll("CONNECT example.test:443 HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(client.closedWithoutData());
    // connectionRefusedError supplies the platform's refused code that the log line must quote.
    EXPECT_TRUE(
        log.waitFor("连接到目标代理失败: 错误码=" + std::to_string(connectionRefusedError()) + " (连接被拒绝)"));
}

TEST_F(LocalProxyServerTest, ReportsTheTotalsOnceASecondOnlyWhileRunning)
{
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    server = std::make_unique<proxy::LocalProxyServer>(log.sink());
    // The callback is called from the server's side while the test thread reads reports, so both
    // sides take mutex.
    server->setStatsCallback([&](std::int64_t sent, std::int64_t received) {
        std::lock_guard lock(mutex);
        reports.emplace_back(sent, received);
    });
    ASSERT_TRUE(server->start(0, "127.0.0.1", 1, "", ""));
    // Polls up to 500 × 10 ms = 5 s for two reports, ample for a once-a-second timer.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mutex);
            if (reports.size() >= 2)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    server->stop();
    std::size_t afterStop;
    {
        std::lock_guard lock(mutex);
        ASSERT_GE(reports.size(), 2u);
        // The first report comes before anything was relayed, so both totals are zero.
        EXPECT_EQ(reports.front(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
        afterStop = reports.size();
    }
    // Waiting 1.2 s, more than one reporting period, would catch any report made after stop.
    std::this_thread::sleep_for(1200ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports.size(), afterStop);
}

}  // namespace
}  // namespace tavonix::testing
