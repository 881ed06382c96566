
// The API client against the real development service binary.
#include "api_test_fixture.h"
#include "app/account/api_service.h"
#include "app/account/service_http_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUrlQuery>

namespace tavonix::app {

using testsupport::awaitTask;
using namespace std::chrono_literals;

namespace {

// Each test gets its own running dev service, started with an account fixture and two servers, and
// the fixture learns its address from the service's first line of output.
class DevServiceTest : public testsupport::ApiTestFixture {
protected:
    // The port is given as 0, so the address is only known once the service prints it. The order
    // matters: the process starts, its first output line is read, the base URL is parsed, and only
    // then is the base fixture set up and the base published.
    void SetUp() override
    {
        // The service's stderr passes through to the test's own stderr, which keeps stdout clear
        // for the banner line.
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The first server carries the title 本地一 and the second has none; DocumentsAndPac checks
        // both entries.
        service.start(QStringLiteral(TAVONIX_DEVSERVICE_PATH),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--accounts"),
                       QStringLiteral(TAVONIX_DEVSERVICE_FIXTURE), QStringLiteral("--servers"),
                       QStringLiteral("127.0.0.1:3128:本地一,127.0.0.1:3129")});
        ASSERT_TRUE(service.waitForStarted(10000));
        ASSERT_TRUE(service.waitForReadyRead(10000));
        // Only the first line is read. The captured URL ends in a slash, which lets later paths be
        // added to it directly, as in base + "app/route.pac".
        const QString banner = QString::fromUtf8(service.readLine());
        const auto match = QRegularExpression(QStringLiteral("listening on (http://\\S+/)")).match(banner);
        ASSERT_TRUE(match.hasMatch()) << banner.toStdString();
        base = match.captured(1);
        ApiTestFixture::SetUp();
        // The discovered base goes into TAVONIX_API_BASE only after the base fixture's SetUp has
        // run.
        qputenv("TAVONIX_API_BASE", base.toUtf8());
    }

    // The fixture is torn down before the service is stopped. The wait for the process to end is
    // capped at 10 s.
    void TearDown() override
    {
        ApiTestFixture::TearDown();
        service.terminate();
        service.waitForFinished(10000);
    }

    // A non-200 answer is recorded as a failure, but the body is still parsed. A body that does
    // not parse gives a null document, whose array() and object() are empty.
    QJsonDocument getJson(const QString& path)
    {
        const HttpAnswer answer = awaitTask(ServiceHttpClient::get(ServiceHttpClient::serviceUrl(path), {}, 10s));
        EXPECT_EQ(answer.statusCode, 200);
        return QJsonDocument::fromJson(answer.body);
    }

    QProcess service;
    // The service's root URL, ending in a slash; a path is appended to it without its own leading
    // slash.
    QString base;
};

TEST_F(DevServiceTest, PasswordSignInStatisticsAndLogout)
{
    const std::optional<QString> token = run(ApiService::getToken());
    ASSERT_TRUE(token.has_value());
    // A wrong password must fail and leave the status-code-0 error in the captured log.
    EXPECT_FALSE(run(ApiService::login(QStringLiteral("demo"), QStringLiteral("wrong"), *token)));
    EXPECT_TRUE(logged("ERROR [登录]: 登录失败: 状态码 0")) << log;

    ASSERT_TRUE(run(ApiService::login(QStringLiteral("demo@tavonix.test"), QStringLiteral("demo-password"), *token)));
    const ApiService::Credentials vpn = awaitTask(ApiService::getVpnCredentials());
    EXPECT_EQ(vpn.username, QStringLiteral("demo"));
    EXPECT_EQ(vpn.password, QStringLiteral("demo-proxy-secret"));
    // The proxy password must never reach the captured log, even though it was fetched
    // successfully.
    EXPECT_EQ(log.find("demo-proxy-secret"), std::string::npos);
    EXPECT_TRUE(awaitTask(ApiService::hasAvailableBundle()));
    EXPECT_TRUE(run(ApiService::isLoggedIn()));

    const QString report = QStringLiteral(
        R"json({"server":"none","send":1,"recv":2,"connections":0,"duration":60,"platform":"linux(2)"})json");
    EXPECT_EQ(awaitTask(ApiService::postStatistics(*token, report)), 200);
    // dev/stats lists every report the service received. Exactly one is expected, tied to the
    // signed-in account and holding the duration that was sent.
    const QJsonArray stats = getJson(QStringLiteral("dev/stats")).array();
    ASSERT_EQ(stats.size(), 1);
    EXPECT_EQ(stats[0][QStringLiteral("account")].toString(), QStringLiteral("demo"));
    EXPECT_EQ(stats[0][QStringLiteral("data")][QStringLiteral("duration")].toInt(), 60);

    run(ApiService::logout());
    // After logout, the same token no longer returns user details.
    EXPECT_FALSE(run(ApiService::getUserDetails(*token)).has_value());  // the token is no longer bound
}

TEST_F(DevServiceTest, GoogleSignInEndsInTheDeepLink)
{
    const std::optional<QString> token = run(ApiService::getToken());
    ASSERT_TRUE(token.has_value());
    const std::optional<QString> address = run(ApiService::getGoogleLoginUrl(*token));
    ASSERT_TRUE(address.has_value());
    // The status stays pending until the sign-in form below is posted.
    EXPECT_EQ(run(ApiService::checkGoogleLoginStatus(*token)), QStringLiteral("GOOGLE_LOGIN_PENDING"));

    const HttpAnswer page = awaitTask(ServiceHttpClient::get(QUrl(*address), {}, 10s));
    ASSERT_EQ(page.statusCode, 200);
    // The session value is taken from the query string of the returned sign-in address.
    const QString session = QUrlQuery(QUrl(*address)).queryItemValue(QStringLiteral("session"));
    // Resolving the absolute path "/google/signin" keeps the address's scheme, host and port but
    // replaces its path and drops its query. That is why the session is sent again as a form
    // field.
    const HttpAnswer done = awaitTask(ServiceHttpClient::postForm(
        QUrl(*address).resolved(QUrl(QStringLiteral("/google/signin"))),
        {{QStringLiteral("session"), session}, {QStringLiteral("email"), QStringLiteral("nested@tavonix.test")}}, 10s));
    ASSERT_EQ(done.statusCode, 200);
    EXPECT_TRUE(done.body.contains("tavonix://auth/callback"));

    EXPECT_EQ(run(ApiService::checkGoogleLoginStatus(*token)), QStringLiteral("GOOGLE_LOGIN_SUCCESS"));
    const std::optional<QJsonObject> record = run(ApiService::getUserDetails(*token));
    ASSERT_TRUE(record.has_value());
    // Even though app_cert is not at the top level, getVpnCredentials must still find this
    // account's credentials.
    EXPECT_FALSE(record->contains(QStringLiteral("app_cert")));  // this account keeps them in "user_info"
    const ApiService::Credentials vpn = awaitTask(ApiService::getVpnCredentials());
    EXPECT_EQ(vpn.username, QStringLiteral("nested"));
    EXPECT_EQ(vpn.password, QStringLiteral("nested-proxy-secret"));
}

TEST_F(DevServiceTest, DocumentsAndPac)
{
    const QJsonObject catalogue = getJson(QStringLiteral("app/service.jsonx")).object();
    const QJsonArray servers = catalogue[QStringLiteral("servers")].toArray();
    // The two entries come from the --servers argument, in the order they were given.
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers[0][QStringLiteral("title")].toString(), QStringLiteral("本地一"));
    EXPECT_EQ(servers[1][QStringLiteral("port")].toInt(), 3129);
    EXPECT_TRUE(catalogue[QStringLiteral("dns")].isString());
    for (const char* manifest : {"app/windows.jsonx", "app/linux.jsonx"})
        EXPECT_TRUE(getJson(QString::fromLatin1(manifest)).object()[QStringLiteral("vsersion")].isDouble()) << manifest;
    // The PAC file is fetched straight from the service root rather than through serviceUrl.
    const HttpAnswer pac = awaitTask(ServiceHttpClient::get(QUrl(base + QStringLiteral("app/route.pac")), {}, 10s));
    EXPECT_TRUE(pac.body.contains("PROXY 127.0.0.1:20888"));
}

}  // namespace

}  // namespace tavonix::app
