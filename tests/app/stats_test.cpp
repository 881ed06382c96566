
// Usage statistics against the real development service (which records every "app_stat" it
// receives) and a scripted native end of the VPN and statistics channels.
#include "app/account/api_service.h"
#include "app/account/service_http_client.h"
#include "app/common/timing.h"
#include "app/connection/vpn_native_calls.h"
#include "app/connection/vpn_service.h"
#include "app/settings/settings_store.h"
#include "app/traffic/stats_method_channel.h"
#include "app/usage/stats_service.h"
#include "await_task.h"
#include "tray_native_end.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

namespace tavonix::app {

namespace testsupport {
namespace {

using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;

// Builds the map the native side gives for "stats:getStats". Each member is a whole
// EncodableValue, so a case can put a wrong type into one member, such as the string "7" in the
// GetStats table.
EncodableValue totals(EncodableValue sent, EncodableValue received)
{
    return EncodableValue(EncodableMap{{EncodableValue("bytesSent"), std::move(sent)},
                                       {EncodableValue("bytesReceived"), std::move(received)}});
}

// Each test gets its own dev service child process, with the API base pointed at it. The scripted
// native end is attached to both channels and every known setting is cleared, so no token is left
// from an earlier test. Stdout is captured from the end of SetUp so that log() can search what the
// module printed.
class StatsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stderr is forwarded so the service's diagnostics stay visible, while stdout stays a pipe
        // from which the banner line is read.
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // "--port 0" lets the service choose a free port; the banner line then reports the URL it
        // actually listens on.
        service.start(QStringLiteral(TAVONIX_DEVSERVICE_PATH),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--accounts"),
                       QStringLiteral(TAVONIX_DEVSERVICE_FIXTURE)});
        ASSERT_TRUE(service.waitForStarted(10000));
        // This blocks until the first output arrives, so the readLine below gets the banner rather
        // than an empty read.
        ASSERT_TRUE(service.waitForReadyRead(10000));
        const QString banner = QString::fromUtf8(service.readLine());
        const auto match = QRegularExpression(QStringLiteral("listening on (http://\\S+/)")).match(banner);
        ASSERT_TRUE(match.hasMatch()) << banner.toStdString();
        // This is set before any request, so the token, login and dev/stats calls all reach this
        // instance.
        qputenv("TAVONIX_API_BASE", match.captured(1).toUtf8());

        Timing timing;
        timing.statisticsReportInterval = 60s;  // reports are made by hand unless a test shrinks this
        Timing::use(timing);
        // Both channels share the app end of one linked messenger pair. The native end tells them
        // apart by channel name and records each call with a "vpn:" or "stats:" prefix.
        VpnNativeCalls::attachChannel(native.appEnd);
        StatsMethodChannel::attachChannel(native.appEnd);
        connected(false);
        native.answerValue("vpn:getActiveConnectionCount", 0);
        native.answerValue("vpn:getCurrentServer",
                           EncodableValue(EncodableMap{{EncodableValue("host"), EncodableValue("127.0.0.1")},
                                                       {EncodableValue("port"), EncodableValue(3128)}}));
        native.answerValue("stats:getStats", totals(EncodableValue(0), EncodableValue(0)));

        // Removing every known key clears any token a previous test stored; the no-token test
        // depends on this.
        store = awaitTask(SettingsStore::instance());
        for (const QString& key : SettingsStore::knownKeys())
            awaitTask(store->remove(key));
        ::testing::internal::CaptureStdout();
    }

    void TearDown() override
    {
        // Stopping first means no periodic report runs against detached channels. The 50 ms turn
        // lets the last report and any pending tasks finish.
        StatsService::stop();
        turnFor(50ms);
        StatsMethodChannel::detachChannel();
        VpnNativeCalls::detachChannel();
        // Everything the module printed (the text already moved into `printed` plus what arrived
        // since) is echoed back, so the test output still shows the module's log.
        std::fputs((printed + ::testing::internal::GetCapturedStdout()).c_str(), stdout);
        service.terminate();
        service.waitForFinished(10000);
    }

    void signIn()
    {
        // ASSERT inside a void helper returns only from the helper, so a failed sign-in does not
        // end the calling test by itself.
        const std::optional<QString> token = awaitTask(ApiService::getToken());
        ASSERT_TRUE(token.has_value());
        ASSERT_TRUE(awaitTask(ApiService::login(QStringLiteral("demo"), QStringLiteral("demo-password"), *token)));
    }

    void connected(bool up) { answerConnected(native, up); }

    // Returns every report the service has recorded, as a JSON array. An unparsable or non-array
    // body becomes an empty array, so a failed request reads as "no reports" apart from the status
    // check.
    QJsonArray received()
    {
        const HttpAnswer answer =
            awaitTask(ServiceHttpClient::get(ServiceHttpClient::serviceUrl(QStringLiteral("dev/stats")), {}, 10s));
        EXPECT_EQ(answer.statusCode, 200);
        return QJsonDocument::fromJson(answer.body).array();
    }
    // Returns the "data" of the newest report, or an empty object when there is none, so value()
    // lookups give undefined values instead of failing.
    QJsonObject lastReport()
    {
        const QJsonArray reports = received();
        return reports.isEmpty() ? QJsonObject() : reports.last().toObject().value("data").toObject();
    }

    // Captured stdout can only be read by ending the capture. So each call moves the captured text
    // into `printed`, restarts capturing, and returns everything printed since SetUp.
    std::string log()
    {
        printed += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return printed;
    }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }

    QProcess service;
    ScriptedNativeEnd native;
    SettingsStore* store = nullptr;
    std::string printed;
};

TEST_F(StatsTest, WithoutTokenEveryTickLogsAndSendsNothing)
{
    awaitTask(StatsService::start());
    awaitTask(StatsService::reportStats());
    EXPECT_TRUE(logged("StatsService: 未找到token，无法上报统计数据"));
    EXPECT_TRUE(received().isEmpty());
}

TEST_F(StatsTest, ReportsKeepTotalsAcrossZeroReadsAndDisconnection)
{
    signIn();
    connected(true);
    native.answerValue("vpn:getActiveConnectionCount", 3);
    // 5'000'000'000 does not fit in 32 bits; the checks below confirm it survives the codec and
    // the JSON unchanged.
    native.answerValue("stats:getStats", totals(EncodableValue(1000), EncodableValue(int64_t{5'000'000'000})));
    awaitTask(StatsService::start());
    EXPECT_TRUE(logged("StatsService: 初始活跃连接数: 3"));
    EXPECT_TRUE(logged("StatsService: 统计服务已启动"));

    awaitTask(StatsService::reportStats());
    QJsonObject report = lastReport();
    EXPECT_EQ(report.value("server").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(report.value("send").toInteger(), 1000);
    EXPECT_EQ(report.value("recv").toInteger(), 5'000'000'000);
    EXPECT_EQ(report.value("connections").toInt(), 3);
    EXPECT_EQ(report.value("platform").toString(), QStringLiteral(TAVONIX_EXPECTED_PLATFORM "(2)"));
    EXPECT_TRUE(report.value("duration").isDouble());
    EXPECT_TRUE(logged("StatsService: 更新活跃连接数: 3"));
    EXPECT_TRUE(logged("StatsService: 统计数据上报成功"));
    EXPECT_TRUE(logged(
        R"(StatsService: 准备上报统计数据: {"server":"127.0.0.1","send":1000,"recv":5000000000,"connections":3,"duration":)"));

    // Zero reads keep what is held; a 0 stored by the VPN manager replaces the count.
    native.answerValue("stats:getStats", totals(EncodableValue(0), EncodableValue(0)));
    native.answerValue("vpn:getActiveConnectionCount", 0);
    // The zero totals leave 1000 and 5'000'000'000 in place. The native count of 0 does not
    // replace the held 3; only setActiveConnections does.
    awaitTask(StatsService::reportStats());
    report = lastReport();
    EXPECT_EQ(report.value("send").toInteger(), 1000);
    EXPECT_EQ(report.value("connections").toInt(), 3);
    StatsService::instance().setActiveConnections(0);
    awaitTask(StatsService::reportStats());
    EXPECT_EQ(lastReport().value("connections").toInt(), 0);

    // Disconnected: no server, no connections, the last totals.
    connected(false);
    // A count of 5 is set while disconnected, yet the report says 0: the disconnected state wins
    // over the held count.
    StatsService::instance().setActiveConnections(5);
    awaitTask(StatsService::reportStats());
    report = lastReport();
    EXPECT_EQ(report.value("server").toString(), QStringLiteral("none"));
    EXPECT_EQ(report.value("connections").toInt(), 0);
    EXPECT_EQ(report.value("send").toInteger(), 1000);
    EXPECT_EQ(report.value("recv").toInteger(), 5'000'000'000);
    // There is one recorded report per reportStats call in this test: the four calls above.
    EXPECT_EQ(received().size(), 4);
    EXPECT_EQ(received().last().toObject().value("account").toString(), QStringLiteral("demo"));
}

TEST_F(StatsTest, StopSendsExactlyOneLastReport)
{
    signIn();
    awaitTask(StatsService::start());
    StatsService::stop();
    EXPECT_FALSE(StatsService::instance().isRunning());
    EXPECT_TRUE(logged("StatsService: 统计服务已停止"));
    // The last report from stop() arrives asynchronously, so the test turns the loop until the
    // service has it.
    EXPECT_TRUE(turnUntil([&] { return received().size() == 1; }));
    StatsService::stop();  // already stopped
    turnFor(200ms);
    EXPECT_EQ(received().size(), 1);
    // The server is "none" because SetUp answered the connection state as disconnected.
    EXPECT_EQ(lastReport().value("server").toString(), QStringLiteral("none"));
}

TEST_F(StatsTest, TimerReportsEveryPeriodFromStartAndRestartBeginsAfresh)
{
    signIn();
    Timing timing = Timing::current();
    timing.statisticsReportInterval = 150ms;
    Timing::use(timing);
    awaitTask(StatsService::start());
    EXPECT_TRUE(received().isEmpty());  // the first report comes one period after the start
    EXPECT_TRUE(turnUntil([&] { return received().size() >= 2; }));
    StatsService::stop();
    // Turning 300 ms after stop lets a report already in flight land before `afterStop` is
    // counted. Any later growth would then come from a timer that kept running.
    turnFor(300ms);
    const int afterStop = received().size();
    turnFor(400ms);
    EXPECT_EQ(received().size(), afterStop);

    awaitTask(StatsService::start());
    // After the restart the duration starts again near zero instead of continuing from the first
    // run.
    EXPECT_LE(StatsService::getDuration(), 1);
}

TEST_F(StatsTest, GetStatsGivesZerosForMissingOrWrongAnswers)
{
    struct Case {
        const char* name;
        std::optional<EncodableValue> answer;  // none: the native side has no handler
        qint64 sent;
        qint64 receivedBytes;
        bool logsFailure;
    };
    // An absent member zeroes only that total, and a null answer zeroes both without a failure
    // line. A member of the wrong type zeroes both and logs the failure, as does an unimplemented
    // method.
    const std::vector<Case> cases{
        {"both totals", totals(EncodableValue(7), EncodableValue(int64_t{8})), 7, 8, false},
        {"null answer", EncodableValue(), 0, 0, false},
        {"member absent", EncodableValue(EncodableMap{{EncodableValue("bytesSent"), EncodableValue(9)}}), 9, 0, false},
        {"member of another type", totals(EncodableValue("7"), EncodableValue(8)), 0, 0, true},
        {"not implemented", std::nullopt, 0, 0, true},
    };
    for (const Case& c : cases) {
        if (c.answer)
            native.answerValue("stats:getStats", *c.answer);
        else
            native.answer("stats:getStats", [](tavonix::engine::MethodResult& result) { result.notImplemented(); });
        // The log length is taken before the call, so find() from `before` only matches text that
        // this case printed.
        const std::size_t before = log().size();
        const QJsonObject stats = awaitTask(StatsMethodChannel::getStats());
        EXPECT_EQ(stats.value("bytesSent").toInteger(), c.sent) << c.name;
        EXPECT_EQ(stats.value("bytesReceived").toInteger(), c.receivedBytes) << c.name;
        EXPECT_EQ(log().find("StatsMethodChannel: getStats失败: ", before) != std::string::npos, c.logsFailure)
            << c.name;
    }
}

}  // namespace
}  // namespace testsupport

}  // namespace tavonix::app
