// The engine in front of a real Squid with Basic auth, driven through raw loopback sockets only, so the
// same checks run wherever Squid is reachable (on Windows under Wine, a Squid on the host).
#include "proxy_fixture.h"
#include "squid_instance.h"

namespace tavonix::testing {
namespace {

using namespace std::chrono_literals;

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
    explicit ScriptedOrigin(std::string body)
        : body_(std::move(body)), peer_([this](Socket& connection) {
              readUntil(connection, "\r\n\r\n");
              sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size())
                                      + "\r\nConnection: close\r\n\r\n" + body_);
              connection.shutdownWrite();
          })
    {
    }
    std::string authority() const { return "127.0.0.1:" + std::to_string(peer_.port()); }

private:
    std::string body_;
    ScriptedPeer peer_;
};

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
    constexpr std::size_t kSize = 8 * 1024 * 1024 + 13;
    const std::string expected = pattern(kSize);
    ScriptedOrigin origin(expected);
    TestClient client(port);
    ASSERT_TRUE(client.sendAll("CONNECT " + origin.authority() + " HTTP/1.1\r\nHost: " + origin.authority() + "\r\n\r\n"));
    ASSERT_EQ(client.receiveAtLeast(kEstablished.size(), 20s), kEstablished) << log.joined();
    ASSERT_TRUE(client.sendAll("GET /big HTTP/1.1\r\nHost: " + origin.authority() + "\r\n\r\n"));
    const std::string body = bodyOf(client.receiveAll(60s));
    ASSERT_EQ(body.size(), kSize);
    EXPECT_TRUE(body == expected);
    client.socket().close();
    ASSERT_TRUE(waitForTunnelsClosed());
    EXPECT_GT(server->getBytesReceived(), static_cast<std::int64_t>(kSize));
    EXPECT_TRUE(log.contains("CONNECT请求成功，隧道已建立"));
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

TEST_F(SquidTunnelTest, ClosesTheClientWhenSquidRefusesTheCredentials)
{
    proxy::LocalProxyServer wrong(log.sink());
    ASSERT_TRUE(wrong.start(0, "127.0.0.1", squid->port(), "alice", "wrong-password"));
    TestClient client(wrong.boundPort());
    ASSERT_TRUE(client.sendAll("CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"));
    EXPECT_TRUE(client.closedWithoutData(20s));
    EXPECT_TRUE(log.waitFor("目标代理拒绝了CONNECT请求，响应码不是200"));
}

}  // namespace
}  // namespace tavonix::testing
