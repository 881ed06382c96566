// What a client cannot make the proxy do, however it shapes its bytes: forward a head the upstream may
// read differently from us (and so carry our credentials inside a body), or hold a session with a
// trickle of bytes or an idle connection.
#include "proxy/wire/request_head_check.h"
#include "proxy_fixture.h"

namespace tavonix::testing {
namespace {

using namespace std::chrono_literals;

class WireStrictnessTest : public ProxyFixture {};

// Sends all of `head` but its last byte, one byte every 100 ms; true when the proxy ends the connection
// on the way or within two seconds after.
bool trickleAllButTheLastByteIsCutOff(TestClient& client, const std::string& head)
{
    // Stops one byte short of the head, so the proxy never sees its end and only a deadline can
    // close the connection; for an empty head the condition is false at once and no byte is sent.
    for (std::size_t i = 0; i + 1 < head.size(); ++i) {
        // A failed send or an end seen within the 100 ms pause both count as being cut off, so the
        // loop stops at the first sign of either.
        if (!client.sendAll(head.substr(i, 1)) || client.receiveUntilEnd(100ms).has_value())
            return true;
    }
    // All bytes but the last are out; the proxy has two more seconds to end the connection before
    // the trickle counts as tolerated.
    return client.receiveUntilEnd(2s).has_value();
}

TEST_F(WireStrictnessTest, AnswersAHeadThatCouldBeReadTwoWaysWith400AndNeverForwardsIt)
{
    RecordingUpstream upstream;
    startProxy(upstream.port());
    // Every case below is appended to this request line and Host, so the cases differ only in the
    // fields that frame a body.
    const std::string start = "POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\n";
    // The body smuggles a second request that would go out with our Proxy-Authorization.
    const std::string smuggled = "GET http://evil.test/ HTTP/1.1\r\nHost: evil.test\r\n\r\n";
    // In order: a space before the colon, a folded continuation line, a bare CR, a field without a
    // colon, a length with a non-digit, two differing lengths, chunked together with a length, and
    // chunked not as the last coding.
    const std::string cases[] = {
        "Content-Length : " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
        "X-A: 1\r\n Content-Length: 5\r\n\r\nhello",
        "X-A: 1\rContent-Length: 5\r\n\r\nhello",
        "Content-Length 5\r\n\r\nhello",
        "Content-Length: 5x\r\n\r\nhello",
        "Content-Length: 5\r\nContent-Length: 50\r\n\r\nhello",
        "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
        "Transfer-Encoding: chunked, identity\r\n\r\nhello",
    };
    for (const std::string& rest : cases) {
        TestClient client(port);
        ASSERT_TRUE(client.sendAll(start + rest));
        // receiveUntilEnd reads until the proxy closes, so the exact match also requires that
        // nothing follows the 400 answer.
        EXPECT_EQ(client.receiveUntilEnd(), std::string(proxy::kBadRequestAnswer)) << rest;
    }
    // waitForCount lets the log catch up to one 400 entry per case; the exact count on the next
    // line then rules out extra entries.
    EXPECT_TRUE(log.waitForCount("已返回400并关闭连接", static_cast<int>(std::size(cases))));
    EXPECT_EQ(log.count("已返回400并关闭连接"), static_cast<int>(std::size(cases))) << log.joined();
    // No connection at all, not merely no smuggled request: each head must be refused before the
    // proxy dials out.
    EXPECT_EQ(upstream.connections(), 0);
}

TEST_F(WireStrictnessTest, AnswersARequestOutsideTheGrammarWith400AndNeverForwardsIt)
{
    RecordingUpstream upstream;
    startProxy(upstream.port());
    // Each request is paired with the reason its log line must name; badRequestLine builds that
    // line from the reason.
    const std::pair<std::string, const char*> cases[] = {
        {"GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nX-A: 1\v2\r\n\r\n", "头字段值含控制字符"},
        {"GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nX-A: 1\f2\r\n\r\n", "头字段值含控制字符"},
        {std::string("GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nX-A: 1\0 2\r\n\r\n", 56), "头字段值含控制字符"},
        {"GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nX-A: \x1b]0;owned\x07\r\n\r\n", "头字段值含控制字符"},
        {"POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\nContent-Length: 5\v\r\n\r\nhello", "头字段值含控制字符"},
        {"POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked\f\r\n\r\n0\r\n\r\n",
         "头字段值含控制字符"},
        {"POST http://a.test/ HTTP/1.0\r\nHost: a.test\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.0请求带有Transfer-Encoding"},
        {"GET http://a.test/\r\nHost: a.test\r\n\r\n", "请求行无效"},
        {"GET http://a.test/ HTTP/1.1 x\r\nHost: a.test\r\n\r\n", "请求行无效"},
        {"GET /x HTTP/1.1\r\nHost: <img src=x>\r\n\r\n", "Host无效"},
        {"GET /x HTTP/1.1\r\nHost: a.test\r\nHost: evil.test\r\n\r\n", "Host头重复"},
        {"GET http://a.test:0/ HTTP/1.1\r\nHost: a.test\r\n\r\n", "请求目标的主机无效"},
    };
    for (const auto& [request, reason] : cases) {
        TestClient client(port);
        ASSERT_TRUE(client.sendAll(request));
        EXPECT_EQ(client.receiveUntilEnd(), std::string(proxy::kBadRequestAnswer)) << request;
        EXPECT_TRUE(log.waitFor(proxy::badRequestLine(reason))) << request;
    }
    // Checked after all cases, so a single forwarded request in any of them fails the test.
    EXPECT_EQ(upstream.connections(), 0);
    // A refused Host never reaches the connections view.
    for (const proxy::ConnectionInfo& connection : server->getConnections())
        EXPECT_EQ(connection.target, "") << connection.target;
}

TEST_F(WireStrictnessTest, ForwardsWhatTheGrammarAllows)
{
    RecordingUpstream upstream;
    startProxy(upstream.port());
    // The first case has an IPv6 literal with a port and a value with UTF-8 bytes and a tab, the
    // second a URL inside the query and HTTP/1.0; both origin-form targets must come out in
    // absolute form built from Host.
    const std::pair<std::string, std::string> cases[] = {
        {"GET /x HTTP/1.1\r\nHost: [2001:db8::1]:8080\r\nX-A: caf\xc3\xa9\t1\r\n\r\n",
         "GET http://[2001:db8::1]:8080/x HTTP/1.1\r\n"},
        {"GET /x?u=http://evil.test/ HTTP/1.0\r\nHost: 10.0.0.1\r\n\r\n",
         "GET http://10.0.0.1/x?u=http://evil.test/ HTTP/1.0\r\n"},
    };
    for (const auto& [request, requestLine] : cases) {
        TestClient client(port);
        ASSERT_TRUE(client.sendAll(request));
        // receiveUntil stops at the body, so the upstream's canned answer must arrive byte for
        // byte.
        EXPECT_EQ(client.receiveUntil("ok"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << request;
    }
    const std::vector<std::string> heads = upstream.received();
    // One recorded head per case, in the order sent, so heads[i] lines up with cases[i].
    ASSERT_EQ(heads.size(), std::size(cases));
    // find returning 0 means the forwarded head starts with the expected request line; the fields
    // after it are not checked here.
    for (std::size_t i = 0; i < heads.size(); ++i)
        EXPECT_EQ(heads[i].find(cases[i].second), 0u) << heads[i];
}

// What the upstream gets for a request head of ours: the absolute form, our credentials, keep-alive.
std::string forwarded(const std::string& requestLine, const std::string& fields = "")
{
    // fields come before the credentials and connection fields, and the tests compare forwarded
    // bytes exactly, so this is the order the proxy must write them in.
    return requestLine + "\r\n" + fields
           + "Proxy-Authorization: Basic YWxpY2U6czNjcjN0\r\n"
             "Connection: Keep-Alive\r\nKeep-Alive: timeout=900, max=1000\r\nProxy-Connection: Keep-Alive\r\n\r\n";
}

// An upstream that records every byte it gets and answers each blank line with a short response, so
// that requests that arrive in one read are answered one by one.
class AnsweringUpstream {
public:
    // Runs for each accepted connection: seen and answered belong to that connection, while bytes_
    // gathers every connection's bytes and is read from the test thread, hence the mutex.
    AnsweringUpstream()
        : peer_([this](Socket& connection) {
              std::string seen;
              std::size_t answered = 0;
              char buffer[4096];
              for (long received; (received = connection.receive(buffer, sizeof buffer)) > 0;) {
                  seen.append(buffer, static_cast<std::size_t>(received));
                  {
                      std::lock_guard lock(mutex_);
                      bytes_.append(buffer, static_cast<std::size_t>(received));
                  }
                  // Searching from answered finds each blank line once, and because seen keeps all
                  // earlier reads a terminator split across two reads is still found; a blank line
                  // inside a body is answered too.
                  for (std::size_t at = seen.find("\r\n\r\n", answered); at != std::string::npos;
                       at = seen.find("\r\n\r\n", answered)) {
                      // Moves past the four terminator bytes so the next search starts after them.
                      answered = at + 4;
                      sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                  }
              }
          })
    {}
    std::uint16_t port() const { return peer_.port(); }
    int connections() const { return peer_.connections(); }
    std::string bytes() const
    {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    mutable std::mutex mutex_;
    std::string bytes_;
    // Declared after mutex_ and bytes_, so it is built after and destroyed before the members its
    // callback uses.
    ScriptedPeer peer_;
};

// Concatenates the canned reply `responses` times: answered(2) is two back-to-back 200 responses,
// and zero gives an empty string.
std::string answered(int responses)
{
    std::string bytes;
    for (int i = 0; i < responses; ++i)
        bytes += "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    return bytes;
}

TEST_F(WireStrictnessTest, EveryStepReadsTheOneParseOfTheHead)
{
    AnsweringUpstream upstream;
    startProxy(upstream.port());
    const std::string bad(proxy::kBadRequestAnswer);
    const std::string get1 = "GET http://a.test/1 HTTP/1.1\r\nHost: a.test\r\n\r\n";
    const std::string get1Upstream = forwarded("GET http://a.test/1 HTTP/1.1", "Host: a.test\r\n");
    // A later head that reaches the cap without its end: the cap is met by the time its last byte is read.
    const std::string endless = "GET http://a.test/2 HTTP/1.1\r\nX: ";
    // endless is 33 bytes, so maxRequestHead minus 33 x characters fill the head to exactly the
    // cap with no blank line ever coming.
    const std::string tooLarge = endless + std::string(proxy::ProxyLimits{}.maxRequestHead - endless.size(), 'x');
    // halfClose ends the client's sending side after its bytes; toClient and toUpstream are the
    // exact bytes each side must get, an empty toUpstream meaning nothing is forwarded.
    struct Case {
        const char* what;
        std::string sent;
        bool halfClose;
        std::string toClient;
        std::string toUpstream;
    };
    const Case cases[] = {
        {"origin form", "GET /p?q HTTP/1.1\r\nHost: a.test:8080\r\n\r\n", false, answered(1),
         forwarded("GET http://a.test:8080/p?q HTTP/1.1", "Host: a.test:8080\r\n")},
        {"absolute form", get1, false, answered(1), get1Upstream},
        {"a target that would be glued to Host", "GET @evil.test/p HTTP/1.1\r\nHost: victim.test\r\n\r\n", false, bad,
         ""},
        {"OPTIONS for the server as a whole", "OPTIONS * HTTP/1.1\r\nHost: a.test\r\n\r\n", false, answered(1),
         forwarded("OPTIONS http://a.test HTTP/1.1", "Host: a.test\r\n")},
        {"* with another method", "GET * HTTP/1.1\r\nHost: a.test\r\n\r\n", false, bad, ""},
        {"CONNECT in lower case", "connect x:443 HTTP/1.1\r\nHost: a.test\r\n\r\n", false, bad, ""},
        {"no Host for a path", "GET /p HTTP/1.1\r\nAccept: */*\r\n\r\n", false, bad, ""},
        {"two equal Content-Length lines",
         "POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\nContent-Length: 4\r\nContent-Length: 4\r\n\r\nbody", false,
         bad, ""},
        {"a Content-Length list", "POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\nContent-Length: 4, 4\r\n\r\nbody",
         false, bad, ""},
        {"a head cut short by the client's end", "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n", true, bad, ""},
        {"empty lines before the first request", "\r\n\n" + get1, false, answered(1), get1Upstream},
        {"empty lines before a later request", get1 + "\r\n\r\nGET /2 HTTP/1.1\r\nHost: b.test\r\n\r\n", false,
         answered(2), get1Upstream + forwarded("GET http://b.test/2 HTTP/1.1", "Host: b.test\r\n")},
        // The upstream here takes the chunked body's last chunk for a head and answers it too.
        {"Transfer-Encoding on two lines",
         "POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\nGET /2 HTTP/1.1\r\nHost: b.test\r\n\r\n",
         false, answered(3),
         forwarded("POST http://a.test/ HTTP/1.1",
                   "Host: a.test\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n")
             + "0\r\n\r\n" + forwarded("GET http://b.test/2 HTTP/1.1", "Host: b.test\r\n")},
        {"a later head past the cap", get1 + tooLarge, false, answered(1) + std::string(proxy::kHeadTooLargeAnswer),
         get1Upstream},
        {"a later head without Host", get1 + "GET /2 HTTP/1.1\r\n\r\n", false, answered(1) + bad, get1Upstream},
    };
    for (const Case& c : cases) {
        // The upstream lives across all cases, so the record's size before the case marks where
        // this case's bytes begin.
        const std::size_t before = upstream.bytes().size();
        const int connectionsBefore = upstream.connections();
        TestClient client(port);
        ASSERT_TRUE(client.sendAll(c.sent)) << c.what;
        // Ending the client's side after a head with no blank line makes the proxy see it cut
        // short instead of waiting for more.
        if (c.halfClose)
            client.shutdownWrite();
        EXPECT_EQ(client.receiveAtLeast(c.toClient.size()), c.toClient) << c.what;
        // The client has its answers: what they answered is in.
        EXPECT_EQ(upstream.bytes().substr(before), c.toUpstream) << c.what;
        // For a refused case an empty byte diff would not show a connection opened and left
        // unused, so the connection count must not move either.
        if (c.toUpstream.empty()) {
            EXPECT_EQ(upstream.connections(), connectionsBefore) << c.what << ": the upstream was contacted";
        }
    }
}

TEST_F(WireStrictnessTest, ALoggedTargetCannotDriveTheTerminal)
{
    RecordingUpstream upstream;
    startProxy(upstream.port());
    TestClient client(port);
    // The target carries terminal escape sequences that the proxy must refuse yet still log.
    ASSERT_TRUE(client.sendAll("GET /\x1b[2J\x1b]0;owned\x07 HTTP/1.1\r\nHost: a.test\r\n\r\n"));
    EXPECT_EQ(client.receiveUntilEnd(), std::string(proxy::kBadRequestAnswer));
    // In the source \\x1b is a backslash and text, so the log must show each control byte written
    // out as an escape rather than the byte itself.
    EXPECT_TRUE(log.waitFor("处理 GET 请求: /\\x1b[2J\\x1b]0;owned\\x07"));
    // No raw ESC byte anywhere in the joined log, from this entry or any other.
    EXPECT_EQ(log.joined().find('\x1b'), std::string::npos);
}

TEST_F(WireStrictnessTest, RefusesABadLaterRequestOnceTheEarlierOnesAreAnswered)
{
    RecordingUpstream upstream;
    startProxy(upstream.port());
    TestClient client(port);
    // All three requests go in one write: the second has a space before its colon and claims a
    // 40-byte body, and the third stands where that body would be.
    ASSERT_TRUE(client.sendAll("GET http://a.test/1 HTTP/1.1\r\nHost: a.test\r\n\r\n"
                               "POST http://a.test/2 HTTP/1.1\r\nHost: a.test\r\nContent-Length : 40\r\n\r\n"
                               "GET http://evil.test/ HTTP/1.1\r\nHost: e\r\n\r\n"));
    // The first request is answered before the 400, and the connection ends after it, so the third
    // is never read as a request.
    EXPECT_EQ(client.receiveUntilEnd(),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" + std::string(proxy::kBadRequestAnswer));
    const std::vector<std::string> heads = upstream.received();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].find("GET http://a.test/1 "), 0u);
    EXPECT_TRUE(log.waitFor("请求头格式无效 (头字段名与冒号之间有空白)，已返回400并关闭连接"));
}

TEST_F(WireStrictnessTest, AHeadMustBeCompleteInTimeHoweverSlowlyItsBytesCome)
{
    RecordingUpstream upstream;
    proxy::ProxyTimeouts timeouts;
    // With 600 ms for a head and 100 ms between bytes, no single pause times out; the 44 bytes
    // take about 4.4 s, so only a deadline for the whole head ends the trickle.
    timeouts.clientReceive = 600ms;
    startProxy(upstream.port(), "alice", "s3cr3t", timeouts);

    // The first head of a connection: a byte every 100 ms keeps the connection busy, not alive.
    TestClient first(port);
    const std::string head = "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n";
    EXPECT_TRUE(trickleAllButTheLastByteIsCutOff(first, head));
    EXPECT_TRUE(log.waitFor("E [会话-"));
    EXPECT_TRUE(log.waitFor("接收客户端请求头超时，已关闭连接"));

    // A later head on a kept-alive connection has as long.
    TestClient later(port);
    // One full answered request first makes this a kept-alive connection before its second head is
    // trickled.
    ASSERT_TRUE(later.sendAll(head));
    ASSERT_EQ(later.receiveUntil("ok"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_TRUE(trickleAllButTheLastByteIsCutOff(later, head));
    // Only that answered request reaches the upstream; neither trickled head is forwarded.
    EXPECT_EQ(upstream.heads(), 1u);
    // One timeout entry per connection, waited for and then counted exactly.
    EXPECT_TRUE(log.waitForCount("接收客户端请求头超时，已关闭连接", 2));
    EXPECT_EQ(log.count("接收客户端请求头超时，已关闭连接"), 2) << log.joined();
}

TEST_F(WireStrictnessTest, AKeptAliveConnectionIdleBetweenRequestsIsClosedATunnelIsNot)
{
    RecordingUpstream upstream;
    proxy::ProxyTimeouts timeouts;
    timeouts.clientIdle = 300ms;
    startProxy(upstream.port(), "alice", "s3cr3t", timeouts);
    TestClient idle(port);
    ASSERT_TRUE(idle.sendAll("GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n"));
    ASSERT_EQ(idle.receiveUntil("ok"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // Nothing more is sent, so the end within 5 s comes from the 300 ms idle limit.
    EXPECT_TRUE(idle.receiveUntilEnd(5s).has_value());
    EXPECT_TRUE(log.waitFor("客户端连接空闲超过"));

    ScriptedPeer echo = echoingUpstream();
    // A second server with the same idle limit relays CONNECT tunnels to the echoing upstream.
    proxy::LocalProxyServer tunnels(log.sink(), timeouts);
    ASSERT_TRUE(tunnels.start(0, "127.0.0.1", echo.port(), "alice", "s3cr3t"));
    TestClient quiet(tunnels.boundPort());
    ASSERT_TRUE(quiet.sendAll("CONNECT origin.test:443 HTTP/1.1\r\n\r\n"));
    // 39 is the length of the established line plus its blank line.
    ASSERT_EQ(quiet.receiveAtLeast(39), "HTTP/1.1 200 Connection Established\r\n\r\n");
    // Four idle limits of silence, 1200 ms, inside the tunnel.
    std::this_thread::sleep_for(4 * timeouts.clientIdle);
    // The echo coming back shows the tunnel stayed open both ways through the silence.
    ASSERT_TRUE(quiet.sendAll("still here"));
    EXPECT_EQ(quiet.receiveAtLeast(10), "still here");
}

}  // namespace
}  // namespace tavonix::testing
