/*
 * Shared test scaffolding: RecordingUpstream and echoingUpstream stand in for the upstream proxy
 * on loopback, and ProxyFixture starts a LocalProxyServer aimed at one, keeping its listening port
 * and captured log. TearDown destroys the server first, then scans each log line for the password
 * and for a doubled session prefix.
 */
#pragma once

#include "proxy/local_proxy_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace tavonix::testing {

// An upstream that answers every plain request head with a short response, recording what it got.
class RecordingUpstream {
public:
    RecordingUpstream()
        : peer_([this](Socket& connection) {
              // Serves request heads on one connection in turn; readUntil returns what came within
              // 5 s, and a result without the blank line means the peer closed or went silent,
              // which ends the handler.
              for (;;) {
                  const std::string head = readUntil(connection, "\r\n\r\n", std::chrono::seconds(5));
                  if (head.find("\r\n\r\n") == std::string::npos)
                      return;
                  {
                      std::lock_guard lock(mutex_);
                      heads_.push_back(head);
                  }
                  // Content-Length 2 matches the body "ok", so the proxy can frame the response
                  // and keep the connection for the next head.
                  sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
              }
          })
    {}
    std::uint16_t port() const { return peer_.port(); }
    int connections() const { return peer_.connections(); }
    std::size_t heads() const
    {
        std::lock_guard lock(mutex_);
        return heads_.size();
    }
    std::vector<std::string> received() const
    {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    // Declared last so it is built after mutex_ and heads_, which its handler uses, and destroyed
    // before them.
    ScriptedPeer peer_;
};

// An upstream proxy that accepts every CONNECT and then echoes what comes through the tunnel.
inline ScriptedPeer echoingUpstream()
{
    return ScriptedPeer([](Socket& connection) {
        readUntil(connection, "\r\n\r\n");
        sendAll(connection, "HTTP/1.1 200 Connection established\r\n\r\n");
        // Echoes until receive returns 0 or less, that is until the tunnel closes or fails.
        char buffer[4096];
        for (long received; (received = connection.receive(buffer, sizeof buffer)) > 0;)
            sendAll(connection, std::string_view(buffer, static_cast<std::size_t>(received)));
    });
}

// A LocalProxyServer on a free port whose log lines the test can inspect.
class ProxyFixture : public ::testing::Test {
protected:
    void startProxy(std::uint16_t upstreamPort, const std::string& user = "alice",
                    const std::string& password = "s3cr3t", proxy::ProxyTimeouts timeouts = {},
                    proxy::ProxyLimits limits = {})
    {
        server = std::make_unique<proxy::LocalProxyServer>(log.sink(), timeouts, limits);
        // Listening port 0 lets the system choose a free port, which is read back into port.
        ASSERT_TRUE(server->start(0, "127.0.0.1", upstreamPort, user, password)) << log.joined();
        port = server->boundPort();
    }

    void TearDown() override
    {
        // Destroying the server first means all its log lines are written before they are scanned.
        server.reset();
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find(secretPassword), std::string::npos) << "password in log line: " << line;
            // A session prefix directly followed by another would show a line that was prefixed
            // twice.
            EXPECT_EQ(line.find("] [会话-"), std::string::npos) << "session prefix twice: " << line;
        }
    }

    // Waits until no relay is left, so the totals include every tunnel.
    bool waitForTunnelsClosed()
    {
        // Polls up to 1000 × 10 ms = 10 s.
        for (int i = 0; i < 1000 && server->getActiveConnections() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return server->getActiveConnections() == 0;
    }

    LogCapture log;
    std::unique_ptr<proxy::LocalProxyServer> server;
    std::uint16_t port = 0;
    std::string secretPassword = "s3cr3t";
};

}  // namespace tavonix::testing
