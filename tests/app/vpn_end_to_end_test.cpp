
// One connection from end to end: the catalogue names a Squid with Basic auth among unreachable
// servers, the speed test picks it, the real native handlers start the local proxy with the account's
// credentials, and curl fetches a local page through the local proxy and Squid.
#include "await_task.h"
#include "tests/bridge/bridge_harness.h"
#include "tests/support/squid_instance.h"
#include "vpn_test_fixture.h"

#include <httplib.h>

#include <thread>

namespace tavonix::app {

namespace testsupport {
namespace {

// A plain HTTP origin on loopback with one page.
class LocalOrigin {
public:
    LocalOrigin()
    {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello through the tunnel", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~LocalOrigin()
    {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://origin.tavonix.test:" + std::to_string(port_) + "/hello"; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class VpnEndToEndTest : public VpnTestFixture {
protected:
    void SetUp() override
    {
        VpnTestFixture::SetUp();
        VpnNativeCalls::attachChannel(bridge.appEnd);
    }

    std::string curlThroughLocalProxy(const std::string& options, int* status)
    {
        const std::string proxy = "http://127.0.0.1:" + std::to_string(bridge.vpn().localProxy()->boundPort());
        return tavonix::testing::runCommand(
            "curl -sS --max-time 30 " + options + " -x " + proxy + " " + origin.url() + " 2>&1", status);
    }

    tavonix::bridge::testing::BridgeHarness bridge;
    LocalOrigin origin;
    tavonix::testing::SquidInstance squid{"alice", "s3cret:pw", {"127.0.0.1 origin.tavonix.test"}};
};

TEST_F(VpnEndToEndTest, ConnectsFetchesThroughSquidAndDisconnects)
{
    ASSERT_TRUE(squid.started());
    serveCatalogue({server("127.0.0.3", refusingPort(), "不通"), server("127.0.0.1", squid.port(), "东京 1"),
                    server("127.0.0.4", refusingPort(), "也不通")});

    ASSERT_TRUE(awaitTask(VpnService::startVpn("alice", "s3cret:pw")));
    const VpnStatusEvent& connected = waitForStatus("connected", 30s);
    EXPECT_EQ(connected.server->value("port").toInt(), squid.port());
    EXPECT_EQ(statuses(),
              (std::vector<QString>{"selecting_server", "connecting", "connecting_background", "connected"}));

    for (const std::string options : {"", "-p"}) {  // absolute-form forwarding, then a CONNECT tunnel
        int status = -1;
        const std::string body = curlThroughLocalProxy(options, &status);
        EXPECT_EQ(status, 0) << options << ": " << body;
        EXPECT_EQ(body, "hello through the tunnel") << options;
    }

    events.clear();
    EXPECT_TRUE(awaitTask(VpnService::stopVpn()));
    waitForStatus("disconnected");
    EXPECT_EQ(statuses(), (std::vector<QString>{"disconnecting", "disconnected"}));
    EXPECT_FALSE(awaitTask(VpnNativeCalls::isVpnConnected()));
    EXPECT_FALSE(bridge.vpn().localProxy()->isRunning());
}

}  // namespace
}  // namespace testsupport

}  // namespace tavonix::app
