// The engine in front of a real Squid when things go wrong or get crowded: Squid dies during a
// download, a thousand tunnels are open at once, clients send or read a byte a second.
#include "proxy_fixture.h"
#include "tests/support/descriptor_limit.h"
#include "tests/support/squid_instance.h"

#include <algorithm>
#include <atomic>

namespace tavonix::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

// The byte at `offset` of the stream tunnel `seed` carries.
char patternByte(std::size_t offset, std::size_t seed = 0)
{
    return static_cast<char>((offset * 31 + seed * 7 + 11) & 0xff);
}

std::string pattern(std::size_t size, std::size_t seed = 0, std::size_t from = 0)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = patternByte(from + i, seed);
    return bytes;
}

// An origin that echoes whatever its connections send.
ScriptedPeer echoOrigin()
{
    return ScriptedPeer([](Socket& connection) {
        char buffer[16384];
        for (long received; (received = connection.receive(buffer, sizeof buffer)) > 0;) {
            if (!sendAll(connection, std::string_view(buffer, static_cast<std::size_t>(received))))
                return;
        }
    });
}

// An origin that streams the pattern once a connection has sent its request head, until the
// connection fails.
ScriptedPeer streamingOrigin()
{
    return ScriptedPeer([](Socket& connection) {
        readUntil(connection, "\r\n\r\n");
        constexpr std::size_t kChunk = 65536;
        for (std::size_t offset = 0; sendAll(connection, pattern(kChunk, 0, offset)); offset += kChunk) {
        }
    });
}

std::string connectRequest(std::uint16_t originPort)
{
    const std::string authority = "127.0.0.1:" + std::to_string(originPort);
    return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
}

bool openTunnel(TestClient& client, std::uint16_t originPort, std::chrono::milliseconds timeout = 20s)
{
    return client.sendAll(connectRequest(originPort))
           && client.receiveAtLeast(kEstablished.size(), timeout) == kEstablished;
}

class SquidFaultTest : public ProxyFixture {
protected:
    static void SetUpTestSuite()
    {
        raiseOpenFileLimit();  // before Squid starts, so that it inherits the limit
        squid = new SquidInstance("alice", "s3cr3t");
    }
    static void TearDownTestSuite() { delete squid; }
    void SetUp() override
    {
        ASSERT_TRUE(squid->started()) << "Squid did not start";
        startProxy(squid->port());
    }

    bool waitForActiveConnections(std::int32_t count)
    {
        for (int i = 0; i < 3000 && server->getActiveConnections() != count; ++i)
            std::this_thread::sleep_for(10ms);
        return server->getActiveConnections() == count;
    }

    static SquidInstance* squid;
};

SquidInstance* SquidFaultTest::squid = nullptr;

TEST_F(SquidFaultTest, SquidKilledMidDownloadEndsTheTunnelAndConnectingWorksOnceItIsBack)
{
    ScriptedPeer origin = streamingOrigin();
    {
        TestClient client(port);
        ASSERT_TRUE(openTunnel(client, origin.port())) << log.joined();
        ASSERT_TRUE(client.sendAll("GET /endless HTTP/1.1\r\nHost: origin\r\n\r\n"));
        ASSERT_EQ(client.receiveAtLeast(1024 * 1024, 20s).substr(0, 4096), pattern(4096));
        ASSERT_EQ(server->getActiveConnections(), 2);

        if (!squid->killAbruptly())
            GTEST_SKIP() << "this Squid was started by someone else and cannot be killed here";
        // Whatever was in flight may still come, then the end; before Squid's death the stream
        // would go on for ever.
        EXPECT_TRUE(client.receiveUntilEnd(20s).has_value()) << log.joined();
    }
    EXPECT_TRUE(waitForTunnelsClosed()) << log.joined();
    EXPECT_TRUE(log.waitFor("代理->客户端: ")) << log.joined();
    EXPECT_TRUE(log.contains("代理->客户端: 连接关闭") || log.contains("代理->客户端: 读取错误")) << log.joined();

    // While Squid is down a request is refused as any unreachable upstream's is.
    {
        TestClient client(port);
        ASSERT_TRUE(client.sendAll(connectRequest(origin.port())));
        EXPECT_TRUE(client.closedWithoutData());
        EXPECT_TRUE(log.waitFor("连接到目标代理失败: 错误码="));
    }

    ASSERT_TRUE(squid->startAgain());
    TestClient client(port);
    ASSERT_TRUE(openTunnel(client, origin.port())) << log.joined();
    ASSERT_TRUE(client.sendAll("GET /endless HTTP/1.1\r\nHost: origin\r\n\r\n"));
    const std::string received = client.receiveAtLeast(256 * 1024, 20s);
    ASSERT_GE(received.size(), 256u * 1024);
    EXPECT_TRUE(received == pattern(received.size()));
}

// A browser that closes a download half-way must end that tunnel only: the relay then writes into a
// socket whose peer is gone, which on Linux would raise SIGPIPE and end the whole process.
TEST_F(SquidFaultTest, ClientsLeavingMidDownloadLeaveTheProxyRunning)
{
    ScriptedPeer origin = streamingOrigin();
    for (int round = 0; round < 20; ++round) {
        TestClient client(port);
        ASSERT_TRUE(openTunnel(client, origin.port())) << log.joined();
        ASSERT_TRUE(client.sendAll("GET /endless HTTP/1.1\r\nHost: origin\r\n\r\n"));
        ASSERT_GE(client.receiveAtLeast(256 * 1024, 20s).size(), 256u * 1024) << round;
    }  // each client closes with the stream still coming
    EXPECT_TRUE(waitForTunnelsClosed()) << log.joined();

    TestClient client(port);
    ASSERT_TRUE(openTunnel(client, origin.port())) << log.joined();
    ASSERT_TRUE(client.sendAll("GET /endless HTTP/1.1\r\nHost: origin\r\n\r\n"));
    EXPECT_GE(client.receiveAtLeast(64 * 1024, 20s).size(), 64u * 1024);
}

TEST_F(SquidFaultTest, CarriesAThousandConcurrentTunnelsByteExact)
{
    constexpr std::size_t kTunnels = 1000;
    constexpr std::size_t kBytes = 32 * 1024;
    ScriptedPeer origin = echoOrigin();
    std::vector<std::unique_ptr<TestClient>> clients;
    // All the CONNECT requests go out before any answer is read, so the sessions overlap as well.
    for (std::size_t i = 0; i < kTunnels; ++i) {
        clients.push_back(std::make_unique<TestClient>(port));
        ASSERT_TRUE(clients.back()->sendAll(connectRequest(origin.port()))) << "client " << i;
    }
    for (std::size_t i = 0; i < kTunnels; ++i)
        ASSERT_EQ(clients[i]->receiveAtLeast(kEstablished.size(), 30s), kEstablished) << "client " << i;
    ASSERT_TRUE(waitForActiveConnections(2 * kTunnels)) << server->getActiveConnections();

    // Every tunnel carries its own bytes while all of them are open.
    for (std::size_t i = 0; i < kTunnels; ++i)
        ASSERT_TRUE(clients[i]->sendAll(pattern(kBytes, i))) << "client " << i;
    std::size_t exact = 0;
    for (std::size_t i = 0; i < kTunnels; ++i)
        exact += clients[i]->receiveAtLeast(kBytes, 30s) == pattern(kBytes, i) ? 1 : 0;
    EXPECT_EQ(exact, kTunnels);

    clients.clear();
    EXPECT_TRUE(waitForTunnelsClosed()) << server->getActiveConnections();
}

// A client that sends its CONNECT request a byte a second until told to send the rest at once.
class SlowSender {
public:
    explicit SlowSender(std::uint16_t proxyPort, std::uint16_t originPort)
        : client_(proxyPort), request_(connectRequest(originPort)), thread_([this] { dribble(); })
    {}
    ~SlowSender() { finishSending(); }
    std::size_t sent() const { return sent_.load(); }
    bool stillSending() const { return sent_.load() < request_.size(); }
    void release() { released_ = true; }
    // Once released, the tunnel works like any other.
    bool served()
    {
        finishSending();
        return client_.receiveAtLeast(kEstablished.size()) == kEstablished && client_.sendAll("late but fine")
               && client_.receiveAtLeast(13) == "late but fine";
    }

private:
    void finishSending()
    {
        release();
        if (thread_.joinable())
            thread_.join();
    }

    void dribble()
    {
        while (!released_ && sent_ < request_.size() - 1) {
            if (!client_.sendAll(request_.substr(sent_, 1)))
                return;
            ++sent_;
            for (int i = 0; i < 10 && !released_; ++i)
                std::this_thread::sleep_for(100ms);
        }
        if (client_.sendAll(request_.substr(sent_)))
            sent_ = request_.size();
    }

    TestClient client_;
    const std::string request_;
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

// A tunnel whose client reads a byte a second of an endless download.
class SlowReader {
public:
    SlowReader(std::uint16_t proxyPort, std::uint16_t originPort) : client_(proxyPort)
    {
        opened_ = openTunnel(client_, originPort) && client_.sendAll("GET /endless HTTP/1.1\r\nHost: origin\r\n\r\n");
        if (opened_)
            thread_ = std::thread([this] { readSlowly(); });
    }
    ~SlowReader()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool opened() const { return opened_; }
    // What arrived so far, after the reader has stopped.
    std::string stopAndTakeReceived()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

private:
    void readSlowly()
    {
        while (!stop_) {
            char byte;
            if (client_.socket().waitReadable(std::chrono::milliseconds(1000))
                && client_.socket().receive(&byte, 1) == 1)
                received_ += byte;
            for (int i = 0; i < 10 && !stop_; ++i)
                std::this_thread::sleep_for(100ms);
        }
    }

    TestClient client_;
    bool opened_ = false;
    std::atomic<bool> stop_{false};
    std::string received_;
    std::thread thread_;
};

TEST_F(SquidFaultTest, SlowClientsDoNotHoldUpOthers)
{
    constexpr int kSlowSenders = 8;
    constexpr int kFastClients = 40;
    ScriptedPeer echo = echoOrigin();
    ScriptedPeer stream = streamingOrigin();

    SlowReader slowReader(port, stream.port());
    ASSERT_TRUE(slowReader.opened()) << log.joined();
    std::vector<std::unique_ptr<SlowSender>> slowSenders;
    for (int i = 0; i < kSlowSenders; ++i)
        slowSenders.push_back(std::make_unique<SlowSender>(port, echo.port()));
    ASSERT_TRUE(log.waitForCount("新客户端连接", 1 + kSlowSenders));

    // While the slow ones are at it, others are served from start to end, for as long as it takes the
    // slow senders to send a few bytes.
    auto slowOnesUnderWay = [&] {
        return std::all_of(slowSenders.begin(), slowSenders.end(), [](const auto& slow) { return slow->sent() >= 3; });
    };
    for (int i = 0; i < kFastClients || !slowOnesUnderWay(); ++i) {
        ASSERT_LT(i, 100000) << "the slow senders made no progress";
        TestClient fast(port);
        ASSERT_TRUE(openTunnel(fast, echo.port(), 20s)) << "fast client " << i << "\n" << log.joined();
        const std::string bytes = pattern(64 * 1024, static_cast<std::size_t>(i));
        ASSERT_TRUE(fast.sendAll(bytes));
        ASSERT_EQ(fast.receiveAtLeast(bytes.size(), 20s), bytes) << "fast client " << i;
    }
    for (const auto& slow : slowSenders)
        EXPECT_TRUE(slow->stillSending()) << "a slow client finished first, sending " << slow->sent() << " bytes";

    // The slow ones are served too, and the slow reader got an exact prefix of its download.
    for (const auto& slow : slowSenders)
        slow->release();
    for (const auto& slow : slowSenders)
        EXPECT_TRUE(slow->served());
    const std::string slowlyRead = slowReader.stopAndTakeReceived();
    EXPECT_GE(slowlyRead.size(), 2u);
    EXPECT_EQ(slowlyRead, pattern(slowlyRead.size()));
}

}  // namespace
}  // namespace tavonix::testing
