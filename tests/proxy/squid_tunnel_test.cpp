// The engine in front of a real Squid with Basic auth, driven through raw loopback sockets only, so the
// same checks run wherever Squid is reachable (on Windows under Wine, a Squid on the host).
#include "proxy_fixture.h"
#include "tests/support/squid_instance.h"

namespace tavonix::testing {
namespace {

using namespace std::chrono_literals;

// Checks the proxy in front of a real authenticating Squid using only raw loopback sockets: a
// scripted origin on one side and a TestClient on the other. One Squid serves the whole suite, and
// each test's SetUp starts the proxy against its port. The tests cover a large CONNECT download,
// an absolute-form GET, which requests must end the client connection and which must keep it, and
// wrong credentials. kEstablished is the exact 39-byte answer a client expects once its tunnel is
// up.
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + 7) & 0xff);
    return bytes;
}

// An origin that answers one request per connection with `body` and closes.
class ScriptedOrigin {
public:
    // Each connection reads one request head, answers body_ with Content-Length and Connection:
    // close, then shuts down writing, so the end of the stream also marks the end of the response.
    // body_ is declared before peer_, so it is set before the handler can run.
    explicit ScriptedOrigin(std::string body)
        : body_(std::move(body)), peer_([this](Socket& connection) {
              readUntil(connection, "\r\n\r\n");
              sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size())
                                      + "\r\nConnection: close\r\n\r\n" + body_);
              connection.shutdownWrite();
          })
    {}
    std::string authority() const { return "127.0.0.1:" + std::to_string(peer_.port()); }

private:
    std::string body_;
    ScriptedPeer peer_;
};

// Everything after the first blank line. Returns empty when no head end is found, for example when
// a response was cut off inside its headers.
std::string bodyOf(const std::string& response)
{
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

class SquidTunnelTest : public ProxyFixture {
protected:
    static void SetUpTestSuite() { squid = new SquidInstance("alice", "s3cr3t"); }
    static void TearDownTestSuite() { delete squid; }
    void SetUp() override
    {
        ASSERT_TRUE(squid->started()) << "Squid did not start";
        startProxy(squid->port());
    }

    static SquidInstance* squid;
};

SquidInstance* SquidTunnelTest::squid = nullptr;

TEST_F(SquidTunnelTest, CarriesADownloadThroughAnAuthenticatedConnectByteExact)
{
    // 8 MiB plus 13 is odd, so no power-of-two buffer size divides it evenly.
    constexpr std::size_t kSize = 8 * 1024 * 1024 + 13;
    const std::string expected = pattern(kSize);
    ScriptedOrigin origin(expected);
    TestClient client(port);
    ASSERT_TRUE(
        client.sendAll("CONNECT " + origin.authority() + " HTTP/1.1\r\nHost: " + origin.authority() + "\r\n\r\n"));
    // The proxy's own answer must come first. log.joined() shows why when Squid refused or timed
    // out.
    ASSERT_EQ(client.receiveAtLeast(kEstablished.size(), 20s), kEstablished) << log.joined();
    ASSERT_TRUE(client.sendAll("GET /big HTTP/1.1\r\nHost: " + origin.authority() + "\r\n\r\n"));
    // The origin closes after answering, so receiveAll reads to the end.
    const std::string body = bodyOf(client.receiveAll(60s));
    ASSERT_EQ(body.size(), kSize);
    EXPECT_TRUE(body == expected);
    // Closing the client is what ends the tunnel in this test; the proxy must then drop it from
    // its count.
    client.socket().close();
    ASSERT_TRUE(waitForTunnelsClosed());
    EXPECT_GT(server->getBytesReceived(), static_cast<std::int64_t>(kSize));
    EXPECT_TRUE(log.waitFor("CONNECT请求成功，隧道已建立"));
}

TEST_F(SquidTunnelTest, ForwardsAPlainRequestInAbsoluteForm)
{
    ScriptedOrigin origin("hello");
    TestClient client(port);
    ASSERT_TRUE(client.sendAll("GET http://" + origin.authority() + "/hello HTTP/1.1\r\nHost: " + origin.authority()
                               + "\r\nConnection: close\r\n\r\n"));
    const std::string response = client.receiveAll(20s);
    EXPECT_EQ(response.substr(0, 12), "HTTP/1.1 200") << response;
    EXPECT_EQ(bodyOf(response), "hello");
}

TEST_F(SquidTunnelTest, AClientThatAsksToCloseGetsItsResponseAndThenTheEnd)
{
    ScriptedOrigin origin("hello");
    const std::string url = "http://" + origin.authority() + "/hello";
    const std::string host = "Host: " + origin.authority() + "\r\n";
    struct Case {
        const char* name;
        std::string request;
    };
    // Each request asks to close in a different way. The relative-target case must still be routed
    // by its Host header, and the last one must let close win over keep-alive.
    const Case cases[] = {
        {"HTTP/1.0 without keep-alive", "GET " + url + " HTTP/1.0\r\n" + host + "\r\n"},
        {"HTTP/1.0 with a relative target", "GET /hello HTTP/1.0\r\n" + host + "Accept: */*\r\n\r\n"},
        {"HTTP/1.1 with Connection: close", "GET " + url + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"},
        {"HTTP/1.0 with keep-alive and close",
         "GET " + url + " HTTP/1.0\r\n" + host + "Connection: keep-alive, close\r\n\r\n"},
    };
    for (const auto& c : cases) {
        TestClient client(port);
        ASSERT_TRUE(client.sendAll(c.request)) << c.name;
        // Kept alive by mistake, the connection would stay open until Squid's idle time-out.
        const std::optional<std::string> response = client.receiveUntilEnd(20s);
        ASSERT_TRUE(response.has_value()) << c.name << ": the connection did not end\n" << log.joined();
        EXPECT_EQ(response->substr(0, 12), "HTTP/1.1 200") << c.name << ": " << *response;
        EXPECT_EQ(bodyOf(*response), "hello") << c.name;
    }
    EXPECT_TRUE(waitForTunnelsClosed());
    EXPECT_TRUE(log.waitFor("代理->客户端: 连接关闭"));
}

TEST_F(SquidTunnelTest, AClientThatKeepsItsConnectionGetsEveryAnswerOnIt)
{
    ScriptedOrigin origin("hello");
    const std::string url = "http://" + origin.authority() + "/hello";
    const std::string host = "Host: " + origin.authority() + "\r\n";
    // HTTP/1.1 stays open by default; HTTP/1.0 stays open only with an explicit keep-alive in
    // Connection or Proxy-Connection.
    const std::pair<const char*, std::string> cases[] = {
        {"HTTP/1.1", "GET " + url + " HTTP/1.1\r\n" + host + "\r\n"},
        {"HTTP/1.0 with keep-alive", "GET " + url + " HTTP/1.0\r\n" + host + "Connection: keep-alive\r\n\r\n"},
        {"HTTP/1.0 with Proxy-Connection: keep-alive",
         "GET " + url + " HTTP/1.0\r\n" + host + "Proxy-Connection: Keep-Alive\r\n\r\n"},
    };
    for (const auto& [name, request] : cases) {
        TestClient client(port);
        // The origin closes after every answer, so round two needs a fresh origin connection over
        // the same client connection. receiveUntil stops at the body, so it does not wait for an
        // end that must not come.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(client.sendAll(request)) << name << " round " << round;
            const std::string response = client.receiveUntil("hello", 20s);
            EXPECT_EQ(bodyOf(response), "hello") << name << " round " << round << ": " << response;
        }
    }
}

TEST_F(SquidTunnelTest, ClosesTheClientWhenSquidRefusesTheCredentials)
{
    // A second proxy on a free port with a wrong password, aimed at the same Squid.
    proxy::LocalProxyServer wrong(log.sink());
    ASSERT_TRUE(wrong.start(0, "127.0.0.1", squid->port(), "alice", "wrong-password"));
    TestClient client(wrong.boundPort());
    // The target itself does not matter: the refusal must close the client with no bytes passed
    // on.
    ASSERT_TRUE(client.sendAll("CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"));
    EXPECT_TRUE(client.closedWithoutData(20s));
    EXPECT_TRUE(log.waitFor("目标代理拒绝了CONNECT请求，响应码不是200"));
}

}  // namespace
}  // namespace tavonix::testing
