#pragma once

// Shared set-up of the VPN control tests: a scripted catalogue host on loopback, shrunk timings, the
// status events recorded as they arrive, loopback "servers" for the speed test, and the print output
// captured so log lines can be checked.
#include "app/common/timing.h"
#include "app/connection/server_catalogue.h"
#include "app/connection/server_speed_test.h"
#include "app/connection/vpn_native_calls.h"
#include "app/connection/vpn_service.h"
#include "scripted_http_server.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_loop_turns.h"

namespace tavonix::app {

namespace testsupport {

using namespace std::chrono_literals;

// The built-in server hosts these tests configure; the first is the default server.
inline const char* const kBuiltInHosts = "default.tavonix.test,east.tavonix.test,europe.tavonix.test";

inline Timing shrunkTiming()
{
    Timing timing;
    timing.serverChoiceFallback = 3s;  // generous: choice against loopback takes milliseconds
    timing.statusPollInterval = 50ms;
    timing.statusPollAttempts = 30;
    timing.vpnStatusCheckInterval = 50ms;
    timing.serverListTimeout = 5s;
    timing.hostLookupTimeout = 1s;
    timing.speedTestConnectTimeout = 1s;
    return timing;
}

// A loopback listener that accepts (and keeps) connections: a reachable server for the speed test.
class LoopbackServer {
public:
    explicit LoopbackServer(const QHostAddress& address = QHostAddress::LocalHost)
    {
        server_.listen(address, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                ++accepted_, socket->setParent(&server_);
        });
    }
    int port() const { return server_.serverPort(); }
    int accepted() const { return accepted_; }
    // From now on the port refuses connections: a server that died.
    void close() { server_.close(); }

private:
    QTcpServer server_;
    int accepted_ = 0;
};

// A port on 127.0.0.1 that refuses connections.
inline int refusingPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

inline QJsonObject server(const QString& host, int port, const QJsonValue& title = QJsonValue::Undefined)
{
    QJsonObject entry{{QStringLiteral("host"), host}, {QStringLiteral("port"), port}};
    if (!title.isUndefined())
        entry.insert(QStringLiteral("title"), title);
    return entry;
}

inline std::string catalogue(const QJsonArray& servers, const QString& dns = QStringLiteral("9.9.9.9"))
{
    const QJsonObject document{{QStringLiteral("servers"), servers}, {QStringLiteral("dns"), dns}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact).toStdString();
}

class VpnTestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TAVONIX_API_BASE", catalogueHost.baseUrl().toUtf8());
        qputenv("TAVONIX_SERVER_HOSTS", kBuiltInHosts);
        Timing::use(shrunkTiming());
        subscription = VpnService::connectionStateStream().listen(
            [this](const VpnStatusEvent& event) { events.push_back(event); });
        ::testing::internal::CaptureStdout();
    }

    void TearDown() override
    {
        subscription.cancel();
        VpnNativeCalls::detachChannel();
        std::fputs(takeLog().c_str(), stdout);
        std::fflush(stdout);
    }

    void serveCatalogue(const QJsonArray& servers) { catalogueHost.answerWith(200, catalogue(servers)); }

    // Everything printed so far (also echoed into the test's own output).
    std::string log()
    {
        const std::string fresh = ::testing::internal::GetCapturedStdout();
        std::fputs(fresh.c_str(), stdout);
        std::fflush(stdout);
        printed += fresh;
        ::testing::internal::CaptureStdout();
        return printed;
    }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }

    std::vector<QString> statuses() const
    {
        std::vector<QString> codes;
        for (const VpnStatusEvent& event : events)
            codes.push_back(statusCode(event.status));
        return codes;
    }
    bool sawStatus(const QString& status) const
    {
        for (const VpnStatusEvent& event : events)
            if (statusCode(event.status) == status)
                return true;
        return false;
    }
    const VpnStatusEvent* firstEvent(const QString& status) const
    {
        for (const VpnStatusEvent& event : events)
            if (statusCode(event.status) == status)
                return &event;
        return nullptr;
    }
    // Waits for an event with this status; fails the test when the watchdog fires first.
    const VpnStatusEvent& waitForStatus(const QString& status, std::chrono::milliseconds limit = 20s)
    {
        if (!turnUntil([&] { return sawStatus(status); }, limit)) {
            ADD_FAILURE() << "no \"" << status.toStdString() << "\" event within the watchdog";
            static const VpnStatusEvent none;
            return none;
        }
        return *firstEvent(status);
    }

    ScriptedHttpServer catalogueHost;
    std::vector<VpnStatusEvent> events;
    VpnStatusStream::Subscription subscription;

private:
    std::string takeLog()
    {
        const std::string fresh = ::testing::internal::GetCapturedStdout();
        return fresh;
    }
    std::string printed;
};

}  // namespace testsupport

}  // namespace tavonix::app
