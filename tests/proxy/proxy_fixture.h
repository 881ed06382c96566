#pragma once

#include "local_proxy_server.h"
#include "log_capture.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <memory>

namespace tavonix::testing {

// A LocalProxyServer on a free port whose log lines the test can inspect.
class ProxyFixture : public ::testing::Test {
protected:
    void startProxy(std::uint16_t upstreamPort, const std::string& user = "alice",
                    const std::string& password = "s3cr3t", proxy::ProxyTimeouts timeouts = {},
                    proxy::ProxyLimits limits = {})
    {
        server = std::make_unique<proxy::LocalProxyServer>(log.sink(), timeouts, limits);
        ASSERT_TRUE(server->start(0, "127.0.0.1", upstreamPort, user, password)) << log.joined();
        port = server->boundPort();
    }

    void TearDown() override
    {
        server.reset();
        for (const auto& line : log.lines())
            EXPECT_EQ(line.find(secretPassword), std::string::npos) << "password in log line: " << line;
    }

    // Waits until no relay is left, so the totals include every tunnel.
    bool waitForTunnelsClosed()
    {
        for (int i = 0; i < 1000 && server->getActiveConnections() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return server->getActiveConnections() == 0;
    }

    proxy::NetworkLibrary network;  // first in, last out: Winsock outlives every socket of the test
    LogCapture log;
    std::unique_ptr<proxy::LocalProxyServer> server;
    std::uint16_t port = 0;
    std::string secretPassword = "s3cr3t";
};

}  // namespace tavonix::testing
