// What the proxy holds for its clients is bounded: clients past the cap and request heads past the
// cap are closed with a log line (a later head of a kept-alive connection after a 431), and the clients
// already being served go on undisturbed.
#include "proxy/wire/request_head_check.h"
#include "proxy_fixture.h"

namespace tavonix::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr std::string_view kConnect = "CONNECT origin.test:443 HTTP/1.1\r\n\r\n";

bool openTunnel(TestClient& client)
{
    return client.sendAll(kConnect) && client.receiveAtLeast(kEstablished.size()) == kEstablished;
}

bool echoes(TestClient& client, const std::string& text)
{
    return client.sendAll(text) && client.receiveAtLeast(text.size()) == text;
}

class ClientLimitsTest : public ProxyFixture {};

TEST_F(ClientLimitsTest, ClosesClientsPastTheCapAndServesAgainOnceOneLeaves)
{
    ScriptedPeer upstream = echoingUpstream();
    startProxy(upstream.port(), "alice", "s3cr3t", {}, {.maxClients = 2});
    // One slot taken by a tunnel, one by a client that has not sent its request yet.
    auto tunnel = std::make_unique<TestClient>(port);
    ASSERT_TRUE(openTunnel(*tunnel));
    TestClient undecided(port);
    ASSERT_TRUE(log.waitForCount("新客户端连接", 2));

    for (int refused = 0; refused < 3; ++refused) {
        TestClient extra(port);
        EXPECT_TRUE(extra.closedWithoutData()) << "client " << refused << " past the cap was served";
    }
    EXPECT_EQ(log.count("客户端连接数已达上限 2，新的客户端连接将被直接关闭"), 1) << log.joined();
    EXPECT_EQ(log.count("新客户端连接"), 2);

    // Those already served are not disturbed.
    EXPECT_TRUE(echoes(*tunnel, "still here"));
    ASSERT_TRUE(openTunnel(undecided));
    EXPECT_TRUE(echoes(undecided, "served after the refusals"));

    tunnel.reset();
    ASSERT_TRUE(log.waitFor("客户端->代理: 连接关闭"));
    // The freed slot counts once its relay has wound up; until then a newcomer may still be refused.
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        TestClient newcomer(port);
        served = openTunnel(newcomer) && echoes(newcomer, "a slot again");
        if (!served)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(served) << log.joined();
    EXPECT_TRUE(log.waitFor("客户端连接数已低于上限，恢复接受新连接 (期间关闭了 ")) << log.joined();
}

// A request head of exactly `size` bytes, blank line included.
std::string headOfSize(std::size_t size)
{
    const std::string start = "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nX-Fill: ";
    return start + std::string(size - start.size() - 4, 'f') + "\r\n\r\n";
}

TEST_F(ClientLimitsTest, ClosesAClientWhoseRequestHeadPassesTheCap)
{
    constexpr std::size_t kCap = 2048;
    RecordingUpstream upstream;
    startProxy(upstream.port(), "alice", "s3cr3t", {}, {.maxRequestHead = kCap});
    const std::string tooLarge = "请求头过大 (超过 2048 字节)，已关闭连接";

    struct Case {
        std::string name;
        std::string bytes;
        bool forwarded;
    };
    const Case cases[] = {
        {"a head at the cap", headOfSize(kCap), true},
        {"a head one byte past the cap", headOfSize(kCap + 1), false},
        {"a head that never ends", "GET http://a.test/ HTTP/1.1\r\nX: " + std::string(3 * kCap, 'x'), false},
    };
    for (const auto& c : cases) {
        const int refusalsBefore = log.count(tooLarge);
        const int connectionsBefore = upstream.connections();
        TestClient client(port);
        ASSERT_TRUE(client.sendAll(c.bytes)) << c.name;
        if (c.forwarded) {
            EXPECT_EQ(client.receiveUntil("ok"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << c.name;
            continue;
        }
        EXPECT_TRUE(client.closedWithoutData()) << c.name;
        // The line may be written just after the close: lines go out at the end of the loop's turn.
        EXPECT_TRUE(log.waitForCount(tooLarge, refusalsBefore + 1)) << c.name;
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(log.count(tooLarge), refusalsBefore + 1) << c.name;
        EXPECT_EQ(upstream.connections(), connectionsBefore) << c.name << ": the upstream was contacted";
    }

    // The same cap holds for the later requests of a kept-alive connection, which are told why.
    TestClient client(port);
    ASSERT_TRUE(client.sendAll(headOfSize(kCap)));
    ASSERT_EQ(client.receiveUntil("ok"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const int refusalsBefore = log.count(tooLarge);
    ASSERT_TRUE(client.sendAll(headOfSize(kCap + 1)));
    EXPECT_EQ(client.receiveUntilEnd(), std::string(proxy::kHeadTooLargeAnswer));
    EXPECT_TRUE(log.waitForCount("] " + tooLarge, refusalsBefore + 1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.count(tooLarge), refusalsBefore + 1);
    for (int i = 0; i < 100 && upstream.heads() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(upstream.heads(), 2u);  // the two heads at the cap, never the larger ones
}

}  // namespace
}  // namespace tavonix::testing
