/*
 * Drives ApiService and ServiceHttpClient against a scripted local HTTP server and checks their
 * results, the requests sent, the settings store and the log lines written. The fixture supplies
 * server, store, log, run() and logged(). Each test sets the server's answer, waits on a task
 * through run() or awaitTask(), and then inspects the recorded requests, the stored keys and the
 * captured log. Table-driven tests clear the relevant store keys before each row, so an earlier
 * row's token or credentials cannot make a later row pass. Several checks require that tokens,
 * passwords and query values never reach the log.
 */
#include "api_test_fixture.h"
#include "app/account/api_service.h"
#include "app/account/service_http_client.h"
#include "app/common/app_log.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tavonix::app {

using testsupport::ApiTestFixture;
using testsupport::awaitTask;
using namespace std::chrono_literals;

namespace {

// Names UTF-8 explicitly; the charset test sets it against answers that name no charset or an
// unknown one.
const char* const kUtf8Json = "application/json; charset=utf-8";

// Looks up a decoded form field of a recorded request; "<absent>" marks a field that was not sent,
// so a missing field fails visibly instead of comparing equal to an empty value.
std::string param(const testsupport::ScriptedHttpServer::Recorded& request, const std::string& name)
{
    const auto found = request.params.find(name);
    return found == request.params.end() ? std::string("<absent>") : found->second;
}

// An empty subclass, so these tests run as their own suite on the shared fixture.
class ApiServiceTest : public ApiTestFixture {};

// ---- the common frame: status rule, HTTP status, malformed answers, network failures ----

struct TokenCase {
    const char* name;
    int httpStatus;
    const char* body;
    // Whether a token must come back from getToken and also end up in the store.
    bool accepted;
    const char* expectedLine;
};

// Only HTTP 200 with a JSON number equal to 1 (1 or 1.0) and text data counts as success. The text
// "1", a missing status (logged as null), HTTP 500 even with status 1, truncated JSON, non-text
// data and a non-object body are all refused.
TEST_F(ApiServiceTest, TokenAnswersFollowTheStatusRule)
{
    const TokenCase cases[] = {
        {"number 1", 200, R"({"status":1,"data":"tok-secret-1"})", true, "API [Token]: 成功获取Token"},
        {"number 1.0", 200, R"({"status":1.0,"data":"tok-secret-2"})", true, "API [Token]: 成功获取Token"},
        {"text 1", 200, R"({"status":"1","data":"tok-secret-3"})", false, "API [Token]: API返回错误状态: 1"},
        {"zero", 200, R"({"status":0,"msg":"no"})", false, "API [Token]: API返回错误状态: 0"},
        {"no status", 200, R"({"data":"tok-secret-4"})", false, "API [Token]: API返回错误状态: null"},
        {"http 500", 500, R"({"status":1,"data":"tok-secret-5"})", false, "API [Token]: 响应状态码: 500"},
        {"malformed", 200, R"({"status":1,"data":"tok-secret-6")", false,
         "ERROR [Token]: 获取Token失败\nError details: "},
        {"data not text", 200, R"({"status":1,"data":42})", false, "ERROR [Token]: 获取Token失败"},
        {"not an object", 200, R"([1,2])", false, "ERROR [Token]: 获取Token失败"},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the stored token first means the store check below sees only what this row
        // stored.
        awaitTask(store->remove(QStringLiteral("token")));
        server.answerWith(c.httpStatus, c.body);
        const std::optional<QString> token = run(ApiService::getToken());
        EXPECT_EQ(token.has_value(), c.accepted);
        EXPECT_EQ(store->getString(QStringLiteral("token")).has_value(), c.accepted);
        EXPECT_TRUE(logged(c.expectedLine)) << log;
        EXPECT_TRUE(logged("===== 获取Token响应: ")) << log;
        // Every row, accepted or refused, writes the response dump line yet must keep each token
        // out of the log.
        EXPECT_EQ(log.find("tok-secret"), std::string::npos) << "token leaked: " << log;
    }
}

TEST_F(ApiServiceTest, TokenDumpShowsLengthAndFirstLineOnly)
{
    // This body is 36 bytes over two lines. The dump must show "36 bytes" and only the first line
    // followed by "...", so the token on the second line never appears.
    const std::string body = "{\"status\": 1,\n \"data\": \"tok-hidden\"}";
    server.answerWith(200, body);
    ASSERT_EQ(run(ApiService::getToken()), QStringLiteral("tok-hidden"));
    EXPECT_TRUE(logged("===== 获取Token响应: " + std::to_string(body.size()) + " bytes =====\n{\"status\": 1,...\n"))
        << log;
    EXPECT_EQ(log.find("tok-hidden"), std::string::npos);

    server.answerWith(200, R"({"status":1,"data":"tok-one-line"})");
    run(ApiService::getToken());
    // A one-line body is shown whole, but with the data value replaced by ***.
    EXPECT_TRUE(logged("\"data\":\"***\"}\n")) << log;
    EXPECT_EQ(log.find("tok-one-line"), std::string::npos);
}

TEST_F(ApiServiceTest, NoServerGivesNeutralResultsAndErrorLines)
{
    // Points the service base at a local port where nothing listens, so every call fails when it
    // connects.
    qputenv("TAVONIX_API_BASE", "http://127.0.0.1:1/");
    EXPECT_FALSE(run(ApiService::getToken()).has_value());
    EXPECT_TRUE(logged("ERROR [Token]: 获取Token失败\nError details: ")) << log;
    // Each action gives its neutral result (no value or false) and writes its own ERROR line, not
    // an exception.
    EXPECT_FALSE(run(ApiService::getUserDetails(QStringLiteral("t"))).has_value());
    EXPECT_TRUE(logged("ERROR [用户详情]: 获取用户详情失败")) << log;
    EXPECT_FALSE(run(ApiService::login(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("t"))));
    EXPECT_TRUE(logged("ERROR [登录]: 登录失败")) << log;
    EXPECT_FALSE(run(ApiService::getGoogleLoginUrl(QStringLiteral("t"))).has_value());
    EXPECT_TRUE(logged("ERROR [GoogleAuth]: 获取Google登录URL失败")) << log;
    // Unlike the other actions, the Google status check passes the network failure on as an
    // exception.
    EXPECT_THROW(run(ApiService::checkGoogleLoginStatus(QStringLiteral("t"))), std::exception);
}

// ---- each action: its form, success and refusal ----

TEST_F(ApiServiceTest, ActionsSendTheirFieldsInOrder)
{
    // A refusing status 0 answers every request, so only the form of each request is under test
    // here.
    server.answerWith(200, R"({"status":0})");
    // The password holds characters that must be percent-encoded: '+' becomes %2B, '&' %26, space
    // %20 and 'ü' its UTF-8 bytes %C3%BC. The '@' in the username becomes %40.
    run(ApiService::login(QStringLiteral("ann@example.test"), QStringLiteral("p+w&d ü"), QStringLiteral("tk")));
    run(ApiService::getGoogleLoginUrl(QStringLiteral("tk")));
    run(ApiService::getGoogleLoginUrl(QStringLiteral("tk"), QStringLiteral("android")));
    run(ApiService::checkGoogleLoginStatus(QStringLiteral("tk")));
    run(ApiService::getUserDetails(QStringLiteral("tk")));
    run(ApiService::postStatistics(QStringLiteral("tk"), QStringLiteral(R"({"server":"none"})")));

    const auto requests = server.requests();
    // All six actions go as POST to the one user path and differ only in their form fields.
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/openapi/user");
    }
    EXPECT_EQ(requests[0].body,
              "action=app_login&username=ann%40example.test&password=p%2Bw%26d%20%C3%BC&platform=app_android&token=tk");
    // Decoding on the server side gives back the original password, so the encoding round-trips.
    EXPECT_EQ(param(requests[0], "password"), "p+w&d ü");
    // Without an explicit platform, the Google URL request sends type=login and platform=ios; the
    // whole body also fixes the field order.
    EXPECT_EQ(requests[1].body, "action=oauth_google_login&type=login&token=tk&platform=ios");
    EXPECT_EQ(param(requests[2], "platform"), "android");
    EXPECT_EQ(requests[3].body, "action=oauth_google_status&token=tk");
    EXPECT_EQ(requests[4].body, "action=get_detail&token=tk");
    EXPECT_EQ(param(requests[5], "action"), "app_stat");
    EXPECT_EQ(param(requests[5], "data"), R"({"server":"none"})");
    // Forms go as URL-encoded bodies, not as JSON.
    EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
}

struct TextActionCase {
    const char* name;
    int httpStatus;
    const char* body;
    // nullopt when the action must give nothing back for this answer.
    std::optional<QString> expected;
};

// Both Google actions return the data text only for HTTP 200 with numeric status 1. A text status,
// another status or HTTP 404 yields no value rather than an exception.
TEST_F(ApiServiceTest, GoogleActionsAnswerTextOrNothing)
{
    const TextActionCase cases[] = {
        {"accepted", 200, R"({"status":1,"data":"GOOGLE_LOGIN_SUCCESS"})", QStringLiteral("GOOGLE_LOGIN_SUCCESS")},
        {"refused as text", 200, R"({"status":"1","data":"GOOGLE_LOGIN_SUCCESS"})", std::nullopt},
        {"refused", 200, R"({"status":2})", std::nullopt},
        {"http 404", 404, R"({"status":1,"data":"x"})", std::nullopt},
    };
    for (const TextActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.answerWith(c.httpStatus, c.body);
        EXPECT_EQ(run(ApiService::checkGoogleLoginStatus(QStringLiteral("t"))), c.expected);
        EXPECT_EQ(run(ApiService::getGoogleLoginUrl(QStringLiteral("t"))), c.expected);
    }
    // A refusal is logged together with the status number the server sent.
    server.answerWith(200, R"({"status":2})");
    run(ApiService::getGoogleLoginUrl(QStringLiteral("t")));
    EXPECT_TRUE(logged("API [GoogleAuth]: API返回错误状态: 2")) << log;
}

TEST_F(ApiServiceTest, GoogleStatusFailureIsPassedOnAfterLogging)
{
    // An unparsable body makes the status check write an ERROR line with details and then still
    // throw.
    server.answerWith(200, "not json");
    EXPECT_THROW(run(ApiService::checkGoogleLoginStatus(QStringLiteral("t"))), std::exception);
    EXPECT_TRUE(logged("ERROR [GoogleAuth]: 检查Google登录状态失败\nError details: ")) << log;
}

TEST_F(ApiServiceTest, GoogleUrlLineDoesNotShowTheToken)
{
    // The token also sits in the returned URL's query. The URL is returned unchanged, while the
    // logged copy masks the query value as ***.
    server.answerWith(200, R"({"status":1,"data":"https://login.example/start?state=tok-in-url"})");
    EXPECT_EQ(run(ApiService::getGoogleLoginUrl(QStringLiteral("tok-in-url"))),
              QStringLiteral("https://login.example/start?state=tok-in-url"));
    EXPECT_TRUE(logged("API [GoogleAuth]: Google登录URL: https://login.example/start?state=***")) << log;
}

// ---- charsets ----

TEST_F(ApiServiceTest, AnswersAreDecodedByTheirDeclaredCharset)
{
    // With charset=utf-8 declared, the Chinese data text decodes intact.
    const std::string body = R"({"status":1,"data":"完成"})";
    server.answerWith(200, body, kUtf8Json);
    EXPECT_EQ(run(ApiService::checkGoogleLoginStatus(QStringLiteral("t"))), QStringLiteral("完成"));
    // No charset named, or one we lack: ISO-8859-1, so UTF-8 bytes come out as their Latin-1 characters.
    for (const char* type : {"application/json", "application/json; charset=x-unknown"}) {
        server.answerWith(200, body, type);
        // fromLatin1 on the UTF-8 literal turns each byte into one character, which is exactly the
        // mis-decoded text expected.
        EXPECT_EQ(run(ApiService::checkGoogleLoginStatus(QStringLiteral("t"))), QString::fromLatin1("完成"));
    }
}

TEST_F(ApiServiceTest, CatalogueFetchCarriesNoCacheHeadersAndReadsUtf8)
{
    // The answer declares ISO-8859-1, but the catalogue is parsed from the raw bytes, which
    // QJsonDocument reads as UTF-8, so the title survives. Decoding by the declared charset gives
    // different text, as the last check shows.
    server.answerWith(200, R"({"servers":[{"host":"h","port":316,"title":"亚洲东部"}],"dns":"8.8.8.8"})",
                      "application/json; charset=iso-8859-1");
    const HttpAnswer answer =
        run(ServiceHttpClient::get(ServiceHttpClient::serviceUrl(QStringLiteral("app/service.jsonx")),
                                   {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}}, 10s));
    ASSERT_EQ(answer.statusCode, 200);
    const auto request = server.requests().back();
    // serviceUrl resolved the relative name against the service base, giving this path.
    EXPECT_EQ(request.path, "/app/service.jsonx");
    EXPECT_EQ(request.headers.find("Cache-Control")->second, "no-cache");
    EXPECT_EQ(request.headers.find("Pragma")->second, "no-cache");
    const QJsonObject catalogue = QJsonDocument::fromJson(answer.body).object();
    EXPECT_EQ(catalogue[QStringLiteral("servers")][0][QStringLiteral("title")].toString(), QStringLiteral("亚洲东部"));
    EXPECT_NE(ServiceHttpClient::decodeByDeclaredCharset(answer), QString::fromUtf8(answer.body));
}

// ---- login and the user record ----

struct LoginCase {
    const char* name;
    const char* record;
    std::optional<QString> vpnUser;
    std::optional<QString> vpnPassword;
    const char* line;
};

// In login, the name comes from the top level, and the cert from the top level or else from
// user_info (a null top-level cert falls through). Numbers become text. A record with no cert
// stores neither value and logs which of the two was found.
TEST_F(ApiServiceTest, LoginPicksProxyCredentialsEachOnItsOwn)
{
    const LoginCase cases[] = {
        {"top level", R"({"name":"alice","app_cert":"c1","bundle":[]})", QStringLiteral("alice"), QStringLiteral("c1"),
         "API [登录]: VPN凭据已保存"},
        {"cert only nested", R"({"name":"bob","user_info":{"name":"other","app_cert":"c2"}})", QStringLiteral("bob"),
         QStringLiteral("c2"), "API [登录]: VPN凭据已保存"},
        {"numbers", R"({"name":7,"app_cert":null,"user_info":{"app_cert":90}})", QStringLiteral("7"),
         QStringLiteral("90"), "API [登录]: VPN凭据已保存"},
        {"cert missing", R"({"name":"carol","user_info":{"name":"carol"}})", std::nullopt, std::nullopt,
         "ERROR [登录]: 未能找到有效的VPN凭据 (name: true, app_cert: false)"},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first keeps the previous row's credentials from satisfying this row.
        awaitTask(ApiService::clearVpnCredentials());
        const std::string record = c.record;
        // get_detail is answered with the row's record; every other action, the sign-in included,
        // gets status 1 with null data.
        server.answerWith([record](const httplib::Request& request, httplib::Response& response) {
            const std::string action = request.get_param_value("action");
            const std::string data = action == "get_detail" ? record : "null";
            response.set_content(R"({"status":1,"data":)" + data + "}", "application/json");
        });
        EXPECT_TRUE(run(ApiService::login(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("t"))));
        EXPECT_TRUE(logged(c.line)) << log;
        EXPECT_TRUE(logged("API [登录]: 用户数据已保存")) << log;
        const ApiService::Credentials vpn = awaitTask(ApiService::getVpnCredentials());
        EXPECT_EQ(vpn.username, c.vpnUser);
        EXPECT_EQ(vpn.password, c.vpnPassword);
        EXPECT_EQ(store->getBool(QStringLiteral("isLoggedIn")), true);
        // Comparing parsed documents checks that the stored userData is the record itself,
        // whatever its key order or spacing.
        EXPECT_EQ(QJsonDocument::fromJson(store->getString(QStringLiteral("userData")).value_or(QString()).toUtf8()),
                  QJsonDocument::fromJson(c.record));
    }
}

TEST_F(ApiServiceTest, LoginFailsWithoutTouchingTheSession)
{
    // The text status "1" refuses the sign-in, just as it refuses a token.
    server.answerWith(200, R"({"status":"1"})");
    EXPECT_FALSE(run(ApiService::login(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("t"))));
    EXPECT_TRUE(logged("ERROR [登录]: 登录失败: 状态码 1")) << log;

    // Signed in, but the record cannot be fetched.
    server.answerWith([](const httplib::Request& request, httplib::Response& response) {
        const bool detail = request.get_param_value("action") == "get_detail";
        response.set_content(detail ? R"({"status":0})" : R"({"status":1})", "application/json");
    });
    EXPECT_FALSE(run(ApiService::login(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("t"))));
    EXPECT_TRUE(logged("ERROR [登录]: 获取用户详情失败")) << log;
    // A failed record fetch leaves neither the logged-in flag nor userData stored.
    EXPECT_FALSE(store->getBool(QStringLiteral("isLoggedIn")).has_value());
    EXPECT_FALSE(store->getString(QStringLiteral("userData")).has_value());
    // The password "p" must not appear quoted in the log.
    EXPECT_FALSE(log.find("\"p\"") != std::string::npos);
}

// getUserDetails takes name and cert as a pair from one source: user_info when present, else the
// top level. A user_info without a name, or an empty cert, stores nothing at all.
TEST_F(ApiServiceTest, UserDetailsStoreCredentialsAllOrNothingPerSource)
{
    struct Case {
        const char* record;
        std::optional<QString> user;
        std::optional<QString> password;
    } cases[] = {
        {R"({"name":"a","app_cert":"c"})", QStringLiteral("a"), QStringLiteral("c")},
        {R"({"name":"a","user_info":{"name":"n","app_cert":"c"}})", QStringLiteral("n"), QStringLiteral("c")},
        {R"({"name":"a","user_info":{"app_cert":"c"}})", std::nullopt, std::nullopt},
        {R"({"name":"a","app_cert":""})", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        awaitTask(ApiService::clearVpnCredentials());
        server.answerWith(200, std::string(R"({"status":1,"data":)") + c.record + "}");
        const auto record = run(ApiService::getUserDetails(QStringLiteral("t")));
        ASSERT_TRUE(record.has_value());
        const ApiService::Credentials vpn = awaitTask(ApiService::getVpnCredentials());
        EXPECT_EQ(vpn.username, c.user);
        EXPECT_EQ(vpn.password, c.password);
        EXPECT_TRUE(logged("API [用户详情]: 用户数据获取成功")) << log;
    }
    // Data that is not an object is an error; a status other than 1 is a refusal that logs its
    // number.
    server.answerWith(200, R"({"status":1,"data":"not a record"})");
    EXPECT_FALSE(run(ApiService::getUserDetails(QStringLiteral("t"))).has_value());
    EXPECT_TRUE(logged("ERROR [用户详情]: 获取用户详情失败")) << log;
    server.answerWith(200, R"({"status":5})");
    EXPECT_FALSE(run(ApiService::getUserDetails(QStringLiteral("t"))).has_value());
    EXPECT_TRUE(logged("API [用户详情]: 获取用户详情失败，状态码: 5")) << log;
}

// isLoggedIn needs both the stored flag and the token before it asks the server. Without either it
// answers false and sends no request; with both it follows the server's answer to the record
// fetch.
TEST_F(ApiServiceTest, IsLoggedInNeedsFlagTokenAndARecord)
{
    server.answerWith(200, R"({"status":1,"data":{"name":"a"}})");
    EXPECT_FALSE(run(ApiService::isLoggedIn()));  // nothing stored
    awaitTask(store->setBool(QStringLiteral("isLoggedIn"), true));
    EXPECT_FALSE(run(ApiService::isLoggedIn()));  // no token
    EXPECT_TRUE(server.requests().empty());
    awaitTask(store->setString(QStringLiteral("token"), QStringLiteral("t")));
    EXPECT_TRUE(run(ApiService::isLoggedIn()));
    // The stored state is the same, but the server now refuses the record, so the answer turns
    // false.
    server.answerWith(200, R"({"status":0})");
    EXPECT_FALSE(run(ApiService::isLoggedIn()));
}

// ---- logout and credentials ----

void storeSession(SettingsStore* store)
{
    // Fills every key that logout should clear, plus userData and the logged-in flag, so
    // expectSignedOut can tell what was removed and what was kept.
    for (const char* key : {"vpnUsername", "vpnPassword", "savedUsername", "savedPassword"}) {
        testsupport::awaitTask(store->setString(QString::fromLatin1(key), QStringLiteral("v")));
    }
    testsupport::awaitTask(store->setString(QStringLiteral("userData"), QStringLiteral("{}")));
    testsupport::awaitTask(store->setBool(QStringLiteral("isLoggedIn"), true));
}

void expectSignedOut(SettingsStore* store)
{
    // Logout sets the flag to false rather than removing it, removes all four credential keys and
    // keeps userData.
    EXPECT_EQ(store->getBool(QStringLiteral("isLoggedIn")), false);
    for (const char* key : {"vpnUsername", "vpnPassword", "savedUsername", "savedPassword"}) {
        EXPECT_FALSE(store->getString(QString::fromLatin1(key)).has_value()) << key;
    }
    EXPECT_TRUE(store->getString(QStringLiteral("userData")).has_value());
}

TEST_F(ApiServiceTest, LogoutWithoutTokenSendsNothingAndClearsCredentials)
{
    // With no stored token there is nothing to send: no request reaches the server, yet the local
    // session is still cleared.
    storeSession(store);
    run(ApiService::logout());
    EXPECT_TRUE(server.requests().empty());
    expectSignedOut(store);
    EXPECT_TRUE(logged("API [登出]: 用户已登出")) << log;
}

TEST_F(ApiServiceTest, LogoutKeepsTokenAndSurvivesAFailedPost)
{
    storeSession(store);
    awaitTask(store->setString(QStringLiteral("token"), QStringLiteral("tk")));
    server.answerWith(200, R"({"status":1})");
    run(ApiService::logout());
    ASSERT_EQ(server.requests().size(), 1u);
    // The logout POST carries the stored token, and the token itself stays stored afterwards.
    EXPECT_EQ(server.requests()[0].body, "action=logout&token=tk");
    EXPECT_TRUE(logged("API [登出]: 登出响应状态码: 200")) << log;
    expectSignedOut(store);
    EXPECT_EQ(store->getString(QStringLiteral("token")), QStringLiteral("tk"));

    storeSession(store);
    // A second logout against an unreachable server logs the failed POST but still clears the
    // session locally.
    qputenv("TAVONIX_API_BASE", "http://127.0.0.1:1/");
    run(ApiService::logout());
    EXPECT_TRUE(logged("ERROR [登出]: 发送登出请求失败\nError details: ")) << log;
    expectSignedOut(store);
}

// hasAvailableBundle reads only the stored userData. A non-empty bundle array gives true. Absent
// data, an empty array or no bundle key give false without an error. A bundle that is not an
// array, or text that is not JSON, gives false with an ERROR line.
TEST_F(ApiServiceTest, BundleCheckReadsTheStoredRecord)
{
    struct Case {
        // nullopt removes the key instead of storing text.
        std::optional<const char*> userData;
        bool expected;
        bool errorLine;
    } cases[] = {
        {std::nullopt, false, false},          {R"({"bundle":[{"name":"b"}]})", true, false},
        {R"({"bundle":[]})", false, false},    {R"({"name":"x"})", false, false},
        {R"({"bundle":"lots"})", false, true}, {R"(not json)", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userData.value_or("<absent>"));
        if (c.userData)
            awaitTask(store->setString(QStringLiteral("userData"), QString::fromUtf8(*c.userData)));
        else
            awaitTask(store->remove(QStringLiteral("userData")));
        EXPECT_EQ(run(ApiService::hasAvailableBundle()), c.expected);
        EXPECT_EQ(logged("ERROR [流量包]: 检查流量包失败\nError details: "), c.errorLine) << log;
    }
}

TEST_F(ApiServiceTest, CredentialHelpersRoundTrip)
{
    // Saved sign-in credentials round-trip through the store, and clearSavedCredentials removes
    // both values.
    awaitTask(ApiService::saveUserCredentials(QStringLiteral("me@example.test"), QStringLiteral("pw")));
    const ApiService::Credentials saved = awaitTask(ApiService::getSavedCredentials());
    EXPECT_EQ(saved.username, QStringLiteral("me@example.test"));
    EXPECT_EQ(saved.password, QStringLiteral("pw"));
    awaitTask(ApiService::clearSavedCredentials());
    const ApiService::Credentials cleared = awaitTask(ApiService::getSavedCredentials());
    EXPECT_FALSE(cleared.username || cleared.password);
}

// error writes the details and stack trace lines only when they are given. Every line, error or
// api, ends with a newline on standard output.
TEST(ApiLogTest, ErrorLinesCarryDetailsAndTraceOnlyWhenGiven)
{
    ::testing::internal::CaptureStdout();
    AppLog::error(QStringLiteral("T"), QStringLiteral("m"));
    AppLog::error(QStringLiteral("T"), QStringLiteral("m"), QStringLiteral("e"), QStringLiteral("s"));
    AppLog::api(QStringLiteral("T"), QStringLiteral("ok"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR [T]: m\nERROR [T]: m\nError details: e\nStack trace: s\nAPI [T]: ok\n");
}

}  // namespace

}  // namespace tavonix::app
