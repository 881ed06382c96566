
// Server catalogue, title normalisation, speed test and choice of the fastest server, against a
// scripted catalogue host and loopback listeners standing in for the upstream proxies.
#include "app/common/app_exception.h"
#include "app/connection/server_preference.h"
#include "await_task.h"
#include "vpn_test_fixture.h"

#include <QJsonArray>

namespace tavonix::app {

namespace testsupport {
namespace {

// Runs every test against the fixture's scripted catalogue host and loopback listeners;
// selectionFailure turns a failed choice into its text so table-driven cases can compare message
// prefixes.
class VpnServerChoiceTest : public VpnTestFixture {
protected:
    // The selection's failure text, or "" when it succeeded.
    QString selectionFailure()
    {
        // Only AppException is caught, so any other exception escapes and fails the test instead
        // of being read as a failure text.
        try {
            awaitTask(ServerCatalogue::selectFastestServer());
        } catch (const AppException& error) {
            return error.text();
        }
        // An empty QString means the selection succeeded, so startsWith checks against a real
        // failure prefix cannot pass by accident.
        return {};
    }
};

// Returns an empty string when the header is absent, so a missing header fails the equality check
// with a readable value instead of throwing.
std::string headerOf(const ScriptedHttpServer::Recorded& request, const std::string& name)
{
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
}

// The title is a QJsonValue so that absent, null and numeric titles can be fed to the normaliser
// alongside strings.
struct TitleCase {
    const char* name;
    QJsonValue title;
    QString expected;
};

TEST_F(VpnServerChoiceTest, TitlesAreNormalised)
{
    const QString twoEscapes = QStringLiteral("\\u4e1c\\u4eac");  // the twelve characters, not the glyphs
    const std::vector<TitleCase> cases{
        {"absent", QJsonValue::Undefined, QStringLiteral("未知服务器")},
        {"null", QJsonValue::Null, QStringLiteral("未知服务器")},
        {"number", 123, QStringLiteral("123")},
        {"plain text", QStringLiteral("东京 1"), QStringLiteral("东京 1")},
        {"escapes", twoEscapes, QStringLiteral("东京")},
        {"escapes inside text", QStringLiteral("A\\u4e1cB"), QStringLiteral("A东B")},
        {"surrogate pair", QStringLiteral("\\ud83d\\ude00"), QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"upper-case U stays", QStringLiteral("\\U4e1c"), QStringLiteral("\\U4e1c")},
        {"short escape stays", QStringLiteral("\\u4e1"), QStringLiteral("\\u4e1")},
        {"first host inside text", QStringLiteral("node default.tavonix.test:316"), QStringLiteral("亚洲东部 | 北美")},
        {"second and third host", QStringLiteral("europe.tavonix.test east.tavonix.test"),
         QStringLiteral("东亚 | 澳大利亚")},
        {"third host", QStringLiteral("europe.tavonix.test"), QStringLiteral("欧洲 | 非洲 | 中东")},
    };
    // The case name is streamed into each expectation, so a failure names its row.
    for (const TitleCase& c : cases)
        EXPECT_EQ(ServerCatalogue::ensureCorrectEncoding(c.title), c.expected) << c.name;
}

TEST_F(VpnServerChoiceTest, CatalogueIsFetchedWithoutCachesAndDecodedAsUtf8)
{
    const std::string body = catalogue(QJsonArray{server(QStringLiteral("127.0.0.1"), 316, QStringLiteral("东京 1"))});
    // The body is UTF-8 while the header claims ISO-8859-1, so the title only matches if the body
    // is decoded as UTF-8 whatever charset the header names.
    catalogueHost.answerWith(200, body, "application/json; charset=ISO-8859-1");

    const QJsonObject list = awaitTask(ServerCatalogue::getServerList());

    EXPECT_EQ(list.value("servers").toArray().at(0).toObject().value("title").toString(), QStringLiteral("东京 1"));
    const auto requests = catalogueHost.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/app/service.jsonx");
    // Both no-cache headers are required, so an intermediate cache cannot hand back an old
    // catalogue.
    EXPECT_EQ(headerOf(requests[0], "Cache-Control"), "no-cache");
    EXPECT_EQ(headerOf(requests[0], "Pragma"), "no-cache");
    EXPECT_TRUE(logged("VPN [服务器]: 正在获取服务器列表\n"));
    EXPECT_TRUE(logged("VPN [服务器]: 成功获取服务器列表\n"));
}

TEST_F(VpnServerChoiceTest, FailedFetchesSayServiceError)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        QString expectedStart;
    };
    // Every failure is wrapped in the same service-error prefix. Only the 404 row checks the inner
    // message with its status; the other three rows check just the prefix.
    const std::vector<Case> cases{
        {"404", 404, "not here", QStringLiteral("Exception: 服务异常: Exception: 获取服务器列表失败: 404")},
        {"array body", 200, "[1,2]", QStringLiteral("Exception: 服务异常: ")},
        {"broken JSON", 200, "{\"servers\":", QStringLiteral("Exception: 服务异常: ")},
        {"malformed UTF-8", 200, "{\"dns\":\"\xff\xfe\"}", QStringLiteral("Exception: 服务异常: ")},
    };
    for (const Case& c : cases) {
        // Each row reprograms the host before its own fetch, so the rows run in sequence against
        // one host.
        catalogueHost.answerWith(c.status, c.body);
        QString failure;
        try {
            awaitTask(ServerCatalogue::getServerList());
        } catch (const AppException& error) {
            failure = error.text();
        }
        EXPECT_TRUE(failure.startsWith(c.expectedStart)) << c.name << ": " << failure.toStdString();
    }
    // log() accumulates the output of all rows. The 404 row is expected to print two ERROR lines:
    // the status line, and the exception with its details.
    const std::string printed = log();
    EXPECT_NE(printed.find("ERROR [服务器]: 获取服务器列表失败: 404\n"), std::string::npos);
    EXPECT_NE(printed.find("ERROR [服务器]: 获取服务器列表异常\nError details: Exception: 获取服务器列表失败: 404\n"),
              std::string::npos);
}

TEST_F(VpnServerChoiceTest, SpeedTestScoresEveryHostOnceInCatalogueOrder)
{
    LoopbackServer reachable;
    const int refused = refusingPort();
    const QJsonArray servers{server(QStringLiteral("127.0.0.2"), refused),
                             server(QStringLiteral("127.0.0.1"), reachable.port()),
                             server(QStringLiteral("127.0.0.2"), reachable.port())};

    const ServerSpeedTest::SpeedResults results = awaitTask(ServerSpeedTest::testServerSpeed(servers));

    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].first, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(results[0].second, 10000);  // the later measurement (nothing listens on 127.0.0.2) replaced it
    EXPECT_EQ(results[1].first, QStringLiteral("127.0.0.1"));
    EXPECT_LT(results[1].second, 10000);
    EXPECT_TRUE(logged("VPN [速度测试]: 开始测试服务器速度（TCP连接）\n"));
    // The warning and the completion line must be printed back to back, after a failed connection.
    EXPECT_TRUE(
        logged("VPN [速度测试]: 警告: 服务器测试期间发生异常，结果可能不准确\nVPN [速度测试]: 服务器测试完成\n"));
}

TEST_F(VpnServerChoiceTest, MalformedEntryStopsTheSpeedTest)
{
    // The second entry's port is text, not a number. The speed test throws, and the catalogue
    // selection fails with a TypeError inside the service-error wrapper.
    const QJsonArray servers{server(QStringLiteral("127.0.0.1"), 1),
                             QJsonObject{{"host", "127.0.0.1"}, {"port", QStringLiteral("316")}}};
    EXPECT_THROW(awaitTask(ServerSpeedTest::testServerSpeed(servers)), std::exception);
    serveCatalogue(servers);
    EXPECT_TRUE(selectionFailure().startsWith(QStringLiteral("Exception: 服务异常: TypeError")));
    // A failed selection leaves no server recorded.
    EXPECT_FALSE(ServerCatalogue::selectedServer());
}

TEST_F(VpnServerChoiceTest, FastestServerIsChosen)
{
    LoopbackServer reachable;
    const int refused = refusingPort();
    struct Case {
        const char* name;
        QJsonArray servers;
        QString expectedHost;
        int expectedPort;
    };
    const std::vector<Case> cases{
        {"first refuses, second answers",
         {server(QStringLiteral("127.0.0.3"), refused, QStringLiteral("a")),
          server(QStringLiteral("127.0.0.1"), reachable.port(), QStringLiteral("b"))},
         QStringLiteral("127.0.0.1"),
         reachable.port()},
        {"all refuse: the first in catalogue order",
         {server(QStringLiteral("127.0.0.3"), refused), server(QStringLiteral("127.0.0.1"), refused)},
         QStringLiteral("127.0.0.3"),
         refused},
        {"same host twice: the first entry with that host",
         {server(QStringLiteral("127.0.0.1"), refused, QStringLiteral("first")),
          server(QStringLiteral("127.0.0.1"), reachable.port(), QStringLiteral("second")),
          server(QStringLiteral("127.0.0.3"), refused)},
         QStringLiteral("127.0.0.1"),
         refused},
    };
    for (const Case& c : cases) {
        serveCatalogue(c.servers);
        const QJsonObject selection = awaitTask(ServerCatalogue::selectFastestServer());
        const QJsonObject chosen = selection.value("server").toObject();
        EXPECT_EQ(chosen.value("host").toString(), c.expectedHost) << c.name;
        EXPECT_EQ(chosen.value("port").toInt(), c.expectedPort) << c.name;
        // The catalogue helper sends dns but no dns_port, so 53 here is the default used when the
        // key is missing.
        EXPECT_EQ(selection.value("dns").toString(), QStringLiteral("9.9.9.9")) << c.name;
        EXPECT_EQ(selection.value("dns_port").toInt(), 53) << c.name;
        EXPECT_EQ(ServerCatalogue::selectedServer(), chosen) << c.name;
    }
    EXPECT_TRUE(logged("VPN [服务器选择]: 获取到 2 个服务器\n"));
    EXPECT_TRUE(logged("VPN [服务器选择]: 最快的服务器: 127.0.0.3, 连接时间: 10000ms\n"));
    EXPECT_TRUE(logged("VPN [服务器选择]: 找到匹配的最快服务器配置: first (127.0.0.1)\n"));
}

// A server the user chose is taken without a speed test while the catalogue lists it, even one that
// would never win; once the catalogue drops it, the fastest one is chosen again.
TEST_F(VpnServerChoiceTest, UsersChoiceWinsWhileTheCatalogueListsIt)
{
    LoopbackServer reachable;
    const int refused = refusingPort();
    // The store outlives this process on Windows (one app data folder for every case): leave no choice.
    struct BackToAutomatic {
        // The destructor runs even when an ASSERT returns early, so a stored choice never leaks
        // into later tests or runs.
        ~BackToAutomatic() { awaitTask(ServerPreference::save(std::nullopt)); }
    } backToAutomatic;
    ASSERT_TRUE(awaitTask(
        ServerPreference::save(ServerPreference::Choice{QStringLiteral("127.0.0.3"), QStringLiteral("大阪")})));
    serveCatalogue({server(QStringLiteral("127.0.0.1"), reachable.port(), QStringLiteral("东京")),
                    server(QStringLiteral("127.0.0.3"), refused, QStringLiteral("大阪"))});
    QJsonObject chosen = awaitTask(ServerCatalogue::selectFastestServer()).value("server").toObject();
    EXPECT_EQ(chosen, server(QStringLiteral("127.0.0.3"), refused, QStringLiteral("大阪")));
    EXPECT_EQ(ServerCatalogue::selectedServer(), chosen) << "what the connected server and the statistics name";
    EXPECT_TRUE(logged("VPN [服务器选择]: 使用用户选择的服务器: 大阪 (127.0.0.3)\n"));
    EXPECT_FALSE(logged("开始测试服务器速度"));

    serveCatalogue({server(QStringLiteral("127.0.0.1"), reachable.port(), QStringLiteral("东京")),
                    server(QStringLiteral("127.0.0.4"), refused)});
    chosen = awaitTask(ServerCatalogue::selectFastestServer()).value("server").toObject();
    EXPECT_EQ(chosen.value("host").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(logged("VPN [服务器选择]: 用户选择的服务器已不在列表中，改为自动选择: 127.0.0.3\n"));
}

TEST_F(VpnServerChoiceTest, ChosenEntryIsACopyWithNormalisedTitle)
{
    LoopbackServer reachable;
    QJsonObject entry = server(QStringLiteral("127.0.0.1"), reachable.port(), QStringLiteral("\\u4e1c\\u4eac"));
    entry.insert("country", "JP");
    catalogueHost.answerWith(
        200, QJsonDocument(QJsonObject{{"servers", QJsonArray{entry, server("127.0.0.3", refusingPort())}},
                                       {"dns", "1.1.1.1"},
                                       {"dns_port", 5353},
                                       {"other", true}})
                 .toJson()
                 .toStdString());
    // The selection keeps only server, dns and dns_port, and drops "other". The server entry keeps
    // extra fields such as country, and its escaped title comes back normalised.
    const QJsonObject selection = awaitTask(ServerCatalogue::selectFastestServer());
    // The local entry is changed only now, after selection, to build the expected value. It does
    // not feed back into the chosen copy.
    entry.insert("title", QStringLiteral("东京"));
    EXPECT_EQ(selection, (QJsonObject{{"server", entry}, {"dns", "1.1.1.1"}, {"dns_port", 5353}}));
    // As the catalogue gives it, with the backslash escaped as in every line that carries outside text.
    EXPECT_TRUE(logged("找到匹配的最快服务器配置: \\x5cu4e1c\\x5cu4eac (127.0.0.1)\n"));
}

TEST_F(VpnServerChoiceTest, SingleServerIsTakenWithoutATest)
{
    // With one entry there is no speed test, so an unresolvable host is still returned as is.
    serveCatalogue({server(QStringLiteral("unresolvable.tavonix.invalid"), 316)});
    const QJsonObject selection = awaitTask(ServerCatalogue::selectFastestServer());
    EXPECT_EQ(selection.value("server").toObject(), server(QStringLiteral("unresolvable.tavonix.invalid"), 316));
    // An absent title stays absent. Only a present title key, even a null one as below, goes
    // through normalisation.
    EXPECT_FALSE(selection.value("server").toObject().contains("title"));
    EXPECT_TRUE(logged("VPN [服务器选择]: 只有一个服务器，直接使用: unresolvable.tavonix.invalid\n"));
    EXPECT_FALSE(logged("开始测试服务器速度"));

    // Not validated either: a lone entry with a text port goes through unchanged.
    const QJsonObject odd{{"host", "127.0.0.1"}, {"port", "316"}, {"title", QJsonValue::Null}};
    serveCatalogue({odd});
    const QJsonObject oddSelection = awaitTask(ServerCatalogue::selectFastestServer());
    // The text port is passed through: a lone entry is not checked the way the speed test checks
    // its entries.
    EXPECT_EQ(oddSelection.value("server").toObject().value("port"), QJsonValue("316"));
    EXPECT_EQ(oddSelection.value("server").toObject().value("title"), QJsonValue("未知服务器"));
}

TEST_F(VpnServerChoiceTest, UnusableCataloguesFailTheChoice)
{
    struct Case {
        const char* name;
        std::string body;
        QString expectedStart;
    };
    // An empty list raises its own exception. A wrong type for servers, dns or dns_port surfaces
    // as a TypeError. A 404 carries the service-error prefix twice, because the selection wraps
    // the fetch's already wrapped error again.
    const std::vector<Case> cases{
        {"empty list", catalogue({}), QStringLiteral("Exception: 服务异常: Exception: 没有可用的服务器")},
        {"servers not a list", R"({"servers":{},"dns":"1.1.1.1"})", QStringLiteral("Exception: 服务异常: TypeError")},
        {"dns missing", R"({"servers":[{"host":"a","port":1}]})", QStringLiteral("Exception: 服务异常: TypeError")},
        {"dns_port not an integer", R"({"servers":[{"host":"a","port":1}],"dns":"1.1.1.1","dns_port":"53"})",
         QStringLiteral("Exception: 服务异常: TypeError")},
        {"404", "", QStringLiteral("Exception: 服务异常: Exception: 服务异常: Exception: 获取服务器列表失败: 404")},
    };
    for (const Case& c : cases) {
        // An empty body marks the 404 row, so one table can drive both the status and the body.
        if (c.body.empty())
            catalogueHost.answerWith(404, "missing");
        else
            catalogueHost.answerWith(200, c.body);
        const QString failure = selectionFailure();
        EXPECT_TRUE(failure.startsWith(c.expectedStart)) << c.name << ": " << failure.toStdString();
    }
    EXPECT_TRUE(logged("ERROR [服务器选择]: 选择服务器出错\n"));
    // None of the failed selections leaves a server recorded.
    EXPECT_FALSE(ServerCatalogue::selectedServer());
}

}  // namespace
}  // namespace testsupport

}  // namespace tavonix::app
