// SOCKS5 on the HTTP proxy's port: every request becomes the same authenticated CONNECT upstream, and
// every refusal gets the reply RFC 1928 names for it.
#include "proxy/wire/socks5_request.h"
#include "proxy_fixture.h"

#include <future>

namespace tavonix::testing {
namespace {

using namespace std::chrono_literals;
using proxy::ParseStatus;

// Each int is truncated to a char, so wire messages can be written as lists of byte values.
std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int value : values)
        text += static_cast<char>(value);
    return text;
}

const std::string kGreeting = bytes({5, 2, 2, 0});  // offers user/password and no authentication
// The server's method choice: version 5 with method 0, no authentication.
const std::string kNoAuthentication = bytes({5, 0});

TEST(Socks5Request, ReadsEachAddressTypeAndNeedsTheWholeMessage)
{
    struct Case {
        std::string message;
        std::string host;
    };
    const Case cases[] = {
        {bytes({5, 1, 0, 1, 93, 184, 216, 34, 1, 187}), "93.184.216.34"},
        {bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 187}),
         "[2001:db8:0:0:0:0:0:1]"},
        {bytes({5, 1, 0, 3, 11}) + "example.org" + bytes({1, 187}), "example.org"},
    };
    for (const Case& c : cases) {
        // The trailing "extra" shows the parser stops at the message's end: consumed must equal
        // the message length, not the input's.
        const proxy::Socks5Request request = proxy::parseSocks5Request(c.message + "extra");
        EXPECT_EQ(request.status, ParseStatus::Complete) << c.host;
        EXPECT_EQ(request.host, c.host);
        EXPECT_EQ(request.port, 443);
        EXPECT_EQ(request.consumed, c.message.size());
        // Every strict prefix, down to empty, must ask for more input rather than succeed or be
        // rejected.
        for (std::size_t cut = 0; cut < c.message.size(); ++cut)
            EXPECT_EQ(proxy::parseSocks5Request(c.message.substr(0, cut)).status, ParseStatus::NeedMore) << cut;
    }
    const proxy::Socks5Greeting greeting = proxy::parseSocks5Greeting(kGreeting);
    EXPECT_EQ(greeting.status, ParseStatus::Complete);
    EXPECT_TRUE(greeting.offersNoAuthentication);
    // A greeting that offers zero methods is rejected.
    EXPECT_EQ(proxy::parseSocks5Greeting(bytes({5, 0})).status, ParseStatus::Invalid);
}

// An upstream that answers the first CONNECT with `reply` and then echoes; it hands the head to the test.
struct Upstream {
    explicit Upstream(std::string reply)
        : peer([this, reply = std::move(reply)](Socket& connection) {
              const std::string head = readUntil(connection, "\r\n\r\n");
              // call_once guards set_value, which throws if called a second time, in case the
              // proxy opens more than one connection.
              std::call_once(once, [&] { heads.set_value(head); });
              sendAll(connection, reply);
              char buffer[256];
              for (long received; (received = connection.receive(buffer, sizeof buffer)) > 0;)
                  sendAll(connection, std::string_view(buffer, static_cast<std::size_t>(received)));
          })
    {}
    // peer is declared last so once and heads, which its handler uses, are built before it and
    // outlive it.
    std::once_flag once;
    std::promise<std::string> heads;
    ScriptedPeer peer;
};

class Socks5Test : public ProxyFixture {
protected:
    // Greets, sends `request`, and returns the reply (10 bytes, or what came before the end).
    std::string ask(TestClient& client, const std::string& request)
    {
        EXPECT_TRUE(client.sendAll(kGreeting));
        EXPECT_EQ(client.receiveAtLeast(2), kNoAuthentication);
        EXPECT_TRUE(client.sendAll(request));
        // 10 bytes is a reply with an IPv4 bound address: 4 header bytes, 4 address bytes, 2 port
        // bytes.
        return client.receiveAtLeast(10);
    }
};

TEST_F(Socks5Test, CarriesEveryAddressTypeByTheAuthenticatedConnect)
{
    const std::pair<std::string, std::string> requests[] = {
        {bytes({5, 1, 0, 1, 10, 0, 0, 7, 0x1f, 0x90}), "10.0.0.7:8080"},
        {bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 187}), "[0:0:0:0:0:0:0:1]:443"},
        {bytes({5, 1, 0, 3, 12}) + "origin.test1" + bytes({1, 187}), "origin.test1:443"},
    };
    // Each case gets its own upstream and a fresh server, because the head promise can be
    // fulfilled only once; startProxy replaces the previous server.
    for (const auto& [request, target] : requests) {
        Upstream upstream("HTTP/1.1 200 Connection established\r\n\r\n");
        startProxy(upstream.peer.port());
        TestClient client(port);
        const std::string reply = ask(client, request);
        ASSERT_EQ(reply.size(), 10u) << target;
        EXPECT_EQ(reply.substr(0, 4), bytes({5, 0, 0, 1})) << target;
        EXPECT_EQ(reply.substr(4, 4), bytes({127, 0, 0, 1})) << "the bound address";
        // The SOCKS target becomes an HTTP CONNECT carrying a Basic Proxy-Authorization header and
        // keep-alive headers, with the target as both request target and Host.
        EXPECT_EQ(upstream.heads.get_future().get(),
                  "CONNECT " + target + " HTTP/1.1\r\nHost: " + target
                      + "\r\nProxy-Authorization: Basic YWxpY2U6czNjcjN0\r\n"
                        "Connection: Keep-Alive\r\nKeep-Alive: timeout=900, max=1000\r\n"
                        "Proxy-Connection: Keep-Alive\r\n\r\n");
        ASSERT_TRUE(client.sendAll("through the tunnel"));
        EXPECT_EQ(client.receiveAtLeast(18), "through the tunnel");
        EXPECT_TRUE(log.waitFor("SOCKS5 CONNECT " + target));
        // The open tunnel shows up as one connection.
        EXPECT_EQ(server->getConnections().size(), 1u);
    }
}

TEST_F(Socks5Test, RefusesWithTheReplyTheRfcNames)
{
    Upstream refusing("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
    startProxy(refusing.peer.port());
    // The tail shared by the cases: command 1, IPv4 type, an address and port bytes 1, 187, which
    // give 1 × 256 + 187 = 443.
    const std::string toExample = bytes({1, 0, 1, 1, 2, 3, 4, 1, 187});
    struct Case {
        const char* what;
        std::string request;
        int reply;
    };
    // Only the first case reaches the upstream; the proxy refuses the rest from the request alone,
    // which the connection count checked below confirms.
    const Case cases[] = {
        {"the upstream refuses", bytes({5}) + toExample, 0x05},
        {"BIND", bytes({5, 2, 0, 1, 1, 2, 3, 4, 1, 187}), 0x07},
        {"UDP ASSOCIATE", bytes({5, 3, 0, 1, 1, 2, 3, 4, 1, 187}), 0x07},
        {"an unknown address type", bytes({5, 1, 0, 9, 1, 2, 3, 4, 1, 187}), 0x08},
        {"a name that would split our request line", bytes({5, 1, 0, 3, 6}) + "a\r\nb:c" + bytes({1, 187}), 0x01},
        {"port 0, which no HTTP CONNECT may name either", bytes({5, 1, 0, 3, 6}) + "a.test" + bytes({0, 0}), 0x01},
    };
    for (const Case& c : cases) {
        TestClient client(port);
        const std::string reply = ask(client, c.request);
        ASSERT_GE(reply.size(), 2u) << c.what;
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(reply[1])), c.reply) << c.what;
        // After its refusal the proxy is expected to close the connection.
        EXPECT_TRUE(client.receiveUntilEnd().has_value()) << c.what;
    }
    EXPECT_EQ(refusing.peer.connections(), 1) << "only the CONNECT the upstream refused went out";

    // No method the proxy offers, and an upstream that cannot be reached.
    TestClient picky(port);
    // Offers only method 2; the reply's 0xff says no offered method is acceptable, and then the
    // connection ends.
    ASSERT_TRUE(picky.sendAll(bytes({5, 1, 2})));
    EXPECT_EQ(picky.receiveUntilEnd(), bytes({5, 0xff}));
    // A second server aimed at a port nothing listens on; its failure to connect must come back as
    // reply code 1, general failure.
    proxy::LocalProxyServer unreachable(log.sink());
    ASSERT_TRUE(unreachable.start(0, "127.0.0.1", unusedPort(), "alice", "s3cr3t"));
    TestClient stranded(unreachable.boundPort());
    EXPECT_EQ(ask(stranded, bytes({5}) + toExample).substr(0, 2), bytes({5, 1}));
}

}  // namespace
}  // namespace tavonix::testing
