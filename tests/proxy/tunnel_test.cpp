// The engine against scripted upstream proxies: what crosses the tunnel and in which order.
#include "proxy/wire/request_head_check.h"
#include "proxy_fixture.h"

#include <future>
#include <mutex>

namespace tavonix::testing {
namespace {

using namespace std::chrono_literals;

// Drives the proxy against scripted upstream proxies on loopback and checks the exact bytes each
// side sees, their order, and the counters and log lines the server keeps. ScriptedUpstream
// captures the first head it receives through a promise and replies with fixed text. It then hands
// the connection, with any bytes read past the head, to a per-test callback. Tests cover the
// rewritten CONNECT, refusals, timeouts, bad targets, early and half-closed data, flow in both
// directions at once, byte counting, stopping, and keep-alive plain requests. kEstablished is the
// 39-byte answer the proxy gives its clients.
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

// An upstream proxy that records the CONNECT head it gets, answers with `reply`, then runs `then`.
struct ScriptedUpstream {
    // readUntil may overshoot the blank line, so the head is cut at the first \r\n\r\n plus its 4
    // bytes and the rest goes to then. With no blank line the whole read counts as head. call_once
    // sets the promise only for the first connection, since a second set_value would throw.
    explicit ScriptedUpstream(std::string reply, std::function<void(Socket&, std::string rest)> then = {})
        : peer([this, reply = std::move(reply), then = std::move(then)](Socket& connection) {
              std::string received = readUntil(connection, "\r\n\r\n");
              const std::size_t end = received.find("\r\n\r\n");
              const std::string head = end == std::string::npos ? received : received.substr(0, end + 4);
              std::call_once(firstHead, [&] { heads.set_value(head); });
              // An empty reply sends nothing and leaves any answer to then.
              if (!reply.empty())
                  sendAll(connection, reply);
              if (then)
                  then(connection, received.substr(head.size()));
          })
    {}
    std::once_flag firstHead;
    std::promise<std::string> heads;  // the first connection's head
    ScriptedPeer peer;
};

class TunnelTest : public ProxyFixture {};

TEST_F(TunnelTest, SendsTheAuthenticatedConnectAndCountsTheHandshake)
{
    // A lowercase reply with an extra header, 50 bytes in all. The client must still get the
    // proxy's own 39 bytes, while the server counts the 50 it received.
    ScriptedUpstream upstream("HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\n");
    startProxy(upstream.peer.port());
    TestClient client(port);
    // Port 0443 in the target must come out upstream as 443, inside a head the proxy builds
    // itself.
    ASSERT_TRUE(client.sendAll("CONNECT origin.test:0443 HTTP/1.1\r\nHost: origin.test:443\r\n\r\n"));
    EXPECT_EQ(client.receiveAtLeast(kEstablished.size()), kEstablished);
    const std::string head = upstream.heads.get_future().get();
    EXPECT_EQ(head, "CONNECT origin.test:443 HTTP/1.1\r\n"
                    "Host: origin.test:443\r\n"
                    "Proxy-Authorization: Basic YWxpY2U6czNjcjN0\r\n"
                    "Connection: Keep-Alive\r\n"
                    "Keep-Alive: timeout=900, max=1000\r\n"
                    "Proxy-Connection: Keep-Alive\r\n\r\n");
    // The client sent nothing after its CONNECT, so sent bytes equal the upstream head.
    EXPECT_EQ(server->getBytesSent(), static_cast<std::int64_t>(head.size()));
    EXPECT_EQ(server->getBytesReceived(), 50);
    EXPECT_TRUE(log.waitFor("已发送 39 字节的'Connection Established'响应给客户端"));
    EXPECT_TRUE(log.waitFor("已添加代理认证头 (Basic认证)"));
    EXPECT_TRUE(log.waitFor("新的数据隧道注册: [会话-"));
}

TEST_F(TunnelTest, SendsNoAuthorizationWithoutAPassword)
{
    ScriptedUpstream upstream{std::string(kEstablished)};
    // An empty password drops the authorization header even though a user name is set.
    startProxy(upstream.peer.port(), "alice", "");
    TestClient client(port);
    ASSERT_TRUE(client.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(upstream.heads.get_future().get().find("Proxy-Authorization"), std::string::npos);
    EXPECT_EQ(client.receiveAtLeast(kEstablished.size()), kEstablished);
    EXPECT_FALSE(log.contains("已添加代理认证头"));
}

TEST_F(TunnelTest, RefusedConnectClosesTheClientWithoutAnswer)
{
    // Only a 407 says the account's credentials were refused.
    const std::pair<const char*, std::int32_t> refusals[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\nX-Note: 200 OK\r\n\r\n", 1},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", 0},
    };
    for (const auto& [refusal, credentialRefusals] : refusals) {
        ScriptedUpstream upstream(refusal);
        startProxy(upstream.peer.port());
        TestClient client(port);
        ASSERT_TRUE(client.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n"));
        EXPECT_TRUE(client.closedWithoutData()) << refusal;
        EXPECT_TRUE(log.waitFor("目标代理拒绝了CONNECT请求，响应码不是200"));
        EXPECT_EQ(server->getCredentialRefusals(), credentialRefusals) << refusal;
    }
}

TEST_F(TunnelTest, MalformedTargetsGet400AndNeverReachTheUpstream)
{
    RecordingUpstream upstream;
    startProxy(upstream.port());
    // Targets with no port, a port above 65535, an unclosed IPv6 bracket, and characters no host
    // may have.
    const char* const cases[] = {
        "CONNECT origin.test HTTP/1.1\r\n\r\n",
        "CONNECT origin.test:70000 HTTP/1.1\r\n\r\n",
        "CONNECT [::1:443 HTTP/1.1\r\n\r\n",
        "CONNECT <script>:443 HTTP/1.1\r\n\r\n",
    };
    for (const char* request : cases) {
        TestClient client(port);
        ASSERT_TRUE(client.sendAll(request));
        EXPECT_EQ(client.receiveUntilEnd(), std::string(proxy::kBadRequestAnswer)) << request;
    }
    EXPECT_TRUE(
        log.waitForCount("请求头格式无效 (CONNECT目标无效)，已返回400并关闭连接", static_cast<int>(std::size(cases))));
    // Zero upstream connections shows the target is rejected before any connect.
    EXPECT_EQ(upstream.connections(), 0);
}

TEST_F(TunnelTest, AnIpv6TargetInBracketsGoesUpstreamAsItIs)
{
    ScriptedUpstream upstream{std::string(kEstablished)};
    startProxy(upstream.peer.port());
    TestClient client(port);
    // The bracketed literal must appear unchanged in both the request line and the Host header the
    // proxy writes.
    ASSERT_TRUE(client.sendAll("CONNECT [2001:db8::1]:443 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.receiveUntil("\r\n\r\n"), std::string(kEstablished));
    EXPECT_EQ(
        upstream.heads.get_future().get().find("CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n"),
        0u);
}

TEST_F(TunnelTest, GivesUpOnAnUpstreamThatNeverAnswers)
{
    // The upstream reads for 3 s and never replies; with the timeouts set below, the proxy must
    // close the client with no bytes.
    ScriptedUpstream upstream("", [](Socket& connection, std::string) { readUntil(connection, "never", 3s); });
    startProxy(upstream.peer.port(), "alice", "s3cr3t", {30s, std::chrono::milliseconds(200), 10s});
    TestClient client(port);
    ASSERT_TRUE(client.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(client.closedWithoutData());
    EXPECT_TRUE(log.waitFor("等待目标代理响应超时"));
}

TEST_F(TunnelTest, ForwardsBytesThatArrivedWithTheHeadsInOrder)
{
    // The origin speaks first: its banner arrives in the same packet as the upstream's 200.
    std::promise<std::string> upstreamGot;
    // The upstream's 200 and the origin's first banner share one send, so the proxy must relay the
    // bytes it read past that reply's head.
    ScriptedUpstream upstream("HTTP/1.1 200 Connection established\r\n\r\nBANNER 1\r\n",
                              [&](Socket& connection, std::string early) {
                                  upstreamGot.set_value(early + readUntil(connection, "world", 5s));
                                  sendAll(connection, "BANNER 2\r\n");
                              });
    startProxy(upstream.peer.port());
    TestClient client(port);
    // "hello world" rides in the same send as the CONNECT head. The upstream sees it as the bytes
    // past the head plus whatever readUntil adds.
    ASSERT_TRUE(client.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\nhello world"));
    EXPECT_EQ(upstreamGot.get_future().get(), "hello world");
    // The proxy's answer comes first, then both banners in order with nothing lost or doubled.
    EXPECT_EQ(client.receiveUntil("BANNER 2\r\n"), std::string(kEstablished) + "BANNER 1\r\nBANNER 2\r\n");
}

TEST_F(TunnelTest, AClientThatHalfClosesStillGetsTheWholeResponse)
{
    const std::string response(300000, 'r');
    ScriptedUpstream upstream(std::string(kEstablished), [&](Socket& connection, std::string early) {
        early += readUntil(connection, "never", 5s);  // until the client's end arrives
        // The 300000 bytes are sent only if exactly "request" came through, so a lost or extra
        // byte leaves the client without an answer.
        if (early == "request")
            sendAll(connection, response);
    });
    startProxy(upstream.peer.port());
    TestClient client(port);
    ASSERT_TRUE(client.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(client.receiveAtLeast(kEstablished.size()), kEstablished);
    ASSERT_TRUE(client.sendAll("request"));
    // Half-close: writing ends but reading goes on. The proxy must pass the end upstream and keep
    // relaying the answer.
    client.shutdownWrite();
    EXPECT_EQ(client.receiveAll(), response);
    EXPECT_TRUE(waitForTunnelsClosed());
    // Each direction logs its own close, then the tunnel's end and an active count of 0.
    EXPECT_TRUE(log.waitFor("客户端->代理: 连接关闭"));
    EXPECT_TRUE(log.waitFor("代理->客户端: 连接关闭"));
    EXPECT_TRUE(log.waitFor("数据隧道已关闭: [会话-"));
    EXPECT_TRUE(log.waitFor(", 当前活跃隧道数: 0"));
}

TEST_F(TunnelTest, ADirectionWaitingForRoomDoesNotHoldUpTheOther)
{
    // The upstream reads nothing at first, so the upload fills every buffer on its way and waits for
    // room; the answer coming the other way must reach the client all the same.
    const std::string upload(16 * 1024 * 1024, 'u');
    std::promise<void> answerArrived;
    std::promise<std::size_t> uploaded;
    ScriptedUpstream upstream(std::string(kEstablished), [&](Socket& connection, std::string early) {
        std::this_thread::sleep_for(300ms);
        sendAll(connection, "answer while the upload waits\n");
        // The upstream starts draining only once the client has the answer. If the answer had
        // queued behind the upload, the client's 5 s read would fail first.
        answerArrived.get_future().wait_for(10s);
        std::size_t total = early.size();
        char buffer[65536];
        // The count includes bytes already read past the head and stops at the full upload size or
        // at a failed receive.
        for (long received; total < upload.size() && (received = connection.receive(buffer, sizeof buffer)) > 0;)
            total += static_cast<std::size_t>(received);
        uploaded.set_value(total);
    });
    startProxy(upstream.peer.port());
    TestClient client(port);
    ASSERT_TRUE(client.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(client.receiveAtLeast(kEstablished.size()), kEstablished);
    // sendAll blocks while the buffers are full, so it runs on its own thread while this one reads
    // the answer.
    std::thread uploader([&] { client.sendAll(upload); });
    EXPECT_EQ(client.receiveUntil("waits\n", 5s), "answer while the upload waits\n");
    answerArrived.set_value();
    uploader.join();
    EXPECT_EQ(uploaded.get_future().get(), upload.size());
}

TEST_F(TunnelTest, CountsRelayedBytesWhenTheTunnelCloses)
{
    // 1 MiB plus 1 byte; the closing log rounds down to whole KB, 1048577 / 1024 = 1024.
    const std::string download(1024 * 1024 + 1, 'd');
    ScriptedUpstream upstream(std::string(kEstablished),
                              [&](Socket& connection, std::string) { sendAll(connection, download); });
    startProxy(upstream.peer.port());
    TestClient client(port);
    ASSERT_TRUE(client.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n"));
    // The upstream's reply here is exactly kEstablished, so the client's total and the received
    // counter are both 39 + 1048577.
    EXPECT_EQ(client.receiveAll().size(), kEstablished.size() + download.size());
    client.socket().close();
    ASSERT_TRUE(waitForTunnelsClosed());
    EXPECT_EQ(server->getBytesReceived(), static_cast<std::int64_t>(kEstablished.size() + download.size()));
    EXPECT_TRUE(log.waitFor("代理->客户端: 转发线程结束，总共转发 1024 KB"));
}

// The totals follow the bytes as they flow, so the once-a-second statistics show live rates: a tunnel
// that stays open has its download counted already.
TEST_F(TunnelTest, CountsRelayedBytesWhileTheTunnelIsOpen)
{
    const std::string download(256 * 1024, 'd');
    ScriptedUpstream upstream(std::string(kEstablished), [&](Socket& connection, std::string) {
        sendAll(connection, download);
        readUntil(connection, "never", 10s);
    });
    startProxy(upstream.peer.port());
    TestClient client(port);
    ASSERT_TRUE(client.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(client.receiveAtLeast(kEstablished.size() + download.size()).size(),
              kEstablished.size() + download.size());
    const auto expected = static_cast<std::int64_t>(kEstablished.size() + download.size());
    // Polls up to 500 × 10 ms, about 5 s. The upstream's 10 s read keeps the tunnel open
    // throughout.
    for (int i = 0; i < 500 && server->getBytesReceived() < expected; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server->getBytesReceived(), expected);
    // One open tunnel counts as 2 active connections, one relay per direction.
    EXPECT_EQ(server->getActiveConnections(), 2) << "the tunnel is still open";
}

TEST_F(TunnelTest, CountsTwoRelaysPerOpenTunnelAndStopEndsThemAll)
{
    ScriptedUpstream upstream(std::string(kEstablished),
                              [](Socket& connection, std::string) { readUntil(connection, "never", 10s); });
    RecordingUpstream plainUpstream;
    startProxy(upstream.peer.port());
    TestClient first(port);
    TestClient second(port);
    for (TestClient* client : {&first, &second}) {
        ASSERT_TRUE(client->sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(client->receiveAtLeast(kEstablished.size()), kEstablished);
    }
    // Two tunnels with two relays each make 4.
    for (int i = 0; i < 500 && server->getActiveConnections() != 4; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server->getActiveConnections(), 4);

    // A browser's pooled connection: kept alive after its answer, through a proxy run of its own.
    proxy::LocalProxyServer plainProxy(log.sink());
    // A separate server on a free port, aimed at the plain upstream.
    ASSERT_TRUE(plainProxy.start(0, "127.0.0.1", plainUpstream.port(), "alice", "s3cr3t"));
    TestClient pooled(plainProxy.boundPort());
    ASSERT_TRUE(pooled.sendAll("GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n"));
    ASSERT_EQ(pooled.receiveUntil("ok"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");

    // Stopping ends every connection before it returns: nothing more goes out on the credentials.
    server->stop();
    plainProxy.stop();
    // stop returns only after its connections have ended, so both counts are checked without
    // polling.
    EXPECT_EQ(server->getActiveConnections(), 0);
    EXPECT_EQ(plainProxy.getActiveConnections(), 0);
    for (TestClient* client : {&first, &second, &pooled})
        EXPECT_TRUE(client->receiveUntilEnd(2s).has_value());
    // After stop, the pooled connection must not get a second answer, and the upstream must have
    // seen a single head.
    EXPECT_FALSE(pooled.sendAll("GET http://a.test/again HTTP/1.1\r\nHost: a.test\r\n\r\n")
                 && pooled.receiveUntil("ok", 500ms).find("ok") != std::string::npos);
    EXPECT_EQ(plainUpstream.heads(), 1u);
}

TEST_F(TunnelTest, AuthenticatesEveryRequestOnAKeptAliveConnection)
{
    std::promise<std::string> upstreamGot;
    ScriptedUpstream upstream("", [&](Socket& connection, std::string rest) {
        sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        // While the second request is absent, rest.find returns npos and searching from npos also
        // gives npos, so the loop reads on. An empty read ends it early.
        while (rest.find("\r\n\r\n", rest.find("GET http://b.test/two")) == std::string::npos) {
            const std::string more = readUntil(connection, "\r\n\r\n", 5s);
            if (more.empty())
                break;
            rest += more;
        }
        upstreamGot.set_value(rest);
        sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok2");
    });
    startProxy(upstream.peer.port());
    TestClient client(port);
    // The client's own Proxy-Authorization must not reach the upstream; the proxy's credentials
    // replace it on every request.
    ASSERT_TRUE(client.sendAll("POST http://a.test/one HTTP/1.1\r\nHost: a.test\r\nContent-Length: 5\r\n"
                               "Proxy-Authorization: Basic bWFsbG9yeQ==\r\n\r\nbody1"));
    EXPECT_EQ(client.receiveUntil("ok"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // A relative target on a kept connection; the expected upstream line shows the absolute form
    // rebuilt from Host.
    ASSERT_TRUE(client.sendAll("GET /two HTTP/1.1\r\nHost: b.test\r\nProxy-Authorization: Basic bWFsbG9yeQ==\r\n\r\n"));
    EXPECT_EQ(client.receiveUntil("ok2"), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok2");
    const std::string first = upstream.heads.get_future().get();
    EXPECT_EQ(first.find("POST http://a.test/one HTTP/1.1\r\nHost: a.test\r\n"), 0u) << first;
    EXPECT_NE(first.find("Proxy-Authorization: Basic YWxpY2U6czNjcjN0\r\n"), std::string::npos);
    const std::string later = upstreamGot.get_future().get();
    // body1 is the first request's 5-byte body, which follows the first head on the same
    // connection. The second head gets the proxy's full header set.
    EXPECT_EQ(later,
              "body1GET http://b.test/two HTTP/1.1\r\nHost: b.test\r\n"
              "Proxy-Authorization: Basic YWxpY2U6czNjcjN0\r\n"
              "Connection: Keep-Alive\r\nKeep-Alive: timeout=900, max=1000\r\nProxy-Connection: Keep-Alive\r\n\r\n");
    EXPECT_TRUE(log.waitFor("已发送 5 字节的请求体数据 (总计 5/5)"));
}

}  // namespace
}  // namespace tavonix::testing
