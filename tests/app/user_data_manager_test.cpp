
// The user data manager against a scripted service on loopback and the real settings store.
#include "api_test_fixture.h"
#include "app/account/user_data_manager.h"

#include <QDateTime>
#include <QJsonDocument>

namespace tavonix::app {

using testsupport::awaitTask;
using namespace std::chrono_literals;

namespace {

// The arguments of one delivery callback; uid arrives as text even when the record holds a number.
struct Delivery {
    QString uid, name, email;
    qint64 points = 0;
    QJsonArray bundles;
};

const char* const kDemoRecord =
    R"({"uid":10001,"name":"demo","email":"demo@tavonix.test","point":1200,"app_cert":"cert-1",)"
    R"("bundle":[{"name":"月度流量包","text_hp":"48.50 GB","etime":"2030-12-31 23:59:59"}]})";

// Wraps a record in the accepted envelope with status 1.
std::string detailAnswer(const std::string& record) { return R"({"status":1,"data":)" + record + "}"; }

class UserDataManagerTest : public testsupport::ApiTestFixture {
protected:
    void SetUp() override
    {
        ApiTestFixture::SetUp();
        // The first callback records deliveries, the second any message shown to the user.
        manager = std::make_unique<UserDataManager>(
            UserDataManager::Callbacks{[this](const QString& uid, const QString& name, const QString& email,
                                              qint64 points, const QJsonArray& bundles) {
                                           deliveries.push_back({uid, name, email, points, bundles});
                                       },
                                       [this](const QString& text) { messages.push_back(text); }});
    }

    void storeToken() { awaitTask(store->setString(QStringLiteral("token"), QStringLiteral("tk"))); }
    void storeRecord(const QString& json) { awaitTask(store->setString(QStringLiteral("userData"), json)); }
    // Stores now minus the age, so a negative age puts the last refresh in the future.
    void storeLastRefresh(qint64 millisecondsAgo)
    {
        awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"),
                                QDateTime::currentMSecsSinceEpoch() - millisecondsAgo));
    }
    int detailRequests() const
    {
        int count = 0;
        // A request counts when its body contains the get_detail action.
        for (const auto& request : server.requests())
            count += request.body.find("action=get_detail") != std::string::npos;
        return count;
    }
    // Runs the event loop until the started refresh has finished (a refresh a load starts is not awaited).
    void waitForRefreshToEnd()
    {
        run(testsupport::pollUntil([this] { return !manager->isRefreshing(); }), 20s);
    }
    // The held request has reached the server (so a later script does not answer it).
    void waitForHeldRequest()
    {
        run(testsupport::pollUntil([this] { return !server.requests().empty(); }), 20s);
    }

    std::unique_ptr<UserDataManager> manager;
    std::vector<Delivery> deliveries;
    std::vector<QString> messages;
};

// With nothing stored, loadUserData returns before any delivery; the refresh it starts delivers
// once, stores the record and the refresh time, and shows no message.
TEST_F(UserDataManagerTest, FirstLoadWithoutStoredRecordDeliversTheRefreshedOneSilently)
{
    storeToken();
    server.answerWith(200, detailAnswer(kDemoRecord));
    run(manager->loadUserData());
    EXPECT_TRUE(deliveries.empty()) << "nothing stored, so nothing can be shown before the answer";
    waitForRefreshToEnd();

    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].uid, QStringLiteral("10001"));
    EXPECT_EQ(deliveries[0].email, QStringLiteral("demo@tavonix.test"));
    EXPECT_EQ(deliveries[0].points, 1200);
    EXPECT_EQ(deliveries[0].bundles.size(), 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(store->getString(QStringLiteral("userData")).has_value());
    EXPECT_TRUE(store->getInt(QStringLiteral("last_user_data_update_time")).has_value());
    EXPECT_TRUE(logged("已更新最后用户数据刷新时间: ")) << log;
}

struct ReadingCase {
    const char* name;
    const char* record;
    const char* uid;
    const char* email;
    qint64 points;
    int bundles;
};

TEST_F(UserDataManagerTest, StoredRecordIsShownByTheReadingRules)
{
    // uid 42 becomes "42"; points count only as a whole number, so "12" and 12.5 both read as 0;
    // nulls read as empty; a bundle that is not a list gives none.
    const ReadingCase cases[] = {
        {"whole", R"({"uid":42,"email":"a@b.c","point":12,"bundle":[{}]})", "42", "a@b.c", 12, 1},
        {"points as text", R"({"uid":"u1","point":"12"})", "u1", "", 0, 0},
        {"points as fraction", R"({"uid":"u1","point":12.5})", "u1", "", 0, 0},
        {"nulls and absent", R"({"uid":null,"email":null,"bundle":null})", "", "", 0, 0},
        {"bundle not a list", R"({"bundle":{"name":"x"}})", "", "", 0, 0},
    };
    // A refresh time of now keeps every case fresh, so no detail request is made.
    storeLastRefresh(0);
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.name);
        deliveries.clear();
        storeRecord(QString::fromUtf8(c.record));
        run(manager->loadUserData());
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].uid, QString::fromUtf8(c.uid));
        EXPECT_EQ(deliveries[0].email, QString::fromUtf8(c.email));
        EXPECT_EQ(deliveries[0].points, c.points);
        EXPECT_EQ(deliveries[0].bundles.size(), c.bundles);
    }
    EXPECT_EQ(detailRequests(), 0) << "a fresh record is not fetched again";
    EXPECT_TRUE(messages.empty());
}

TEST_F(UserDataManagerTest, BrokenStoredRecordIsReportedAndStartsNoRefresh)
{
    // Invalid JSON, a bundle list with a text entry, and a top-level array: each yields one
    // message with the prefix, no delivery and no fetch.
    const char* const broken[] = {"{not json", R"({"uid":1,"bundle":[{"name":"ok"},"text"]})", "[1,2]"};
    storeToken();
    server.answerWith(200, detailAnswer(kDemoRecord));
    for (const char* record : broken) {
        SCOPED_TRACE(record);
        messages.clear();
        storeRecord(QString::fromUtf8(record));
        run(manager->loadUserData());
        EXPECT_TRUE(deliveries.empty());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].startsWith(QStringLiteral("加载用户数据失败: Exception: ")))
            << messages[0].toStdString();
        EXPECT_TRUE(logged(messages[0].toStdString())) << log;
        EXPECT_FALSE(manager->isLoading()) << "a failed load must not block the next one";
    }
    EXPECT_EQ(detailRequests(), 0);
}

TEST_F(UserDataManagerTest, RefreshIsDueFromOneWholeHour)
{
    struct AgeCase {
        const char* name;
        qint64 ageMs;
        bool refreshes;
    };
    // Due from exactly 60 minutes; 59 minutes and a time in the future are not.
    const AgeCase cases[] = {
        {"59 minutes", 59LL * 60 * 1000, false},
        {"60 minutes", 60LL * 60 * 1000, true},
        {"in the future", -2LL * 3600 * 1000, false},
    };
    storeToken();
    server.answerWith(200, detailAnswer(kDemoRecord));
    for (const AgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        deliveries.clear();
        storeRecord(QString::fromUtf8(kDemoRecord));
        storeLastRefresh(c.ageMs);
        run(manager->loadUserData());
        waitForRefreshToEnd();
        EXPECT_EQ(detailRequests(), c.refreshes ? 1 : 0);
        // A due refresh delivers twice: the stored record, then the refreshed one.
        EXPECT_EQ(deliveries.size(), c.refreshes ? 2u : 1u) << "stored record first, then the refreshed one";
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(UserDataManagerTest, SecondRefreshWhileOneRunsIsDropped)
{
    storeToken();
    // Keeps the first detail request unanswered until released.
    server.holdRequests();
    auto first = manager->refreshUserData(true);
    ASSERT_TRUE(manager->isRefreshing());
    waitForHeldRequest();
    // Awaited to completion here, yet it makes no request and calls nothing.
    run(manager->refreshUserData(true));  // returns at once without a callback
    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(messages.empty());

    // Scripted after the hold, so it does not apply to the held request.
    server.answerWith(200, detailAnswer(kDemoRecord));
    server.releaseHeld();
    run(std::move(first));
    EXPECT_EQ(detailRequests(), 1);
    EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("更新用户信息失败")})
        << "the held request is answered with an empty object, which the service never accepts";
}

TEST_F(UserDataManagerTest, FeedbackOnlyWhenAskedFor)
{
    struct FeedbackCase {
        const char* name;
        bool token;
        int status;
        std::string body;
        const char* message;
    };
    // Each outcome runs with feedback on and off; messages appear only with feedback, and the
    // refresh time is stored only on success.
    const FeedbackCase cases[] = {
        {"success", true, 200, detailAnswer(kDemoRecord), "success:用户信息已更新"},
        {"refused", true, 200, R"({"status":0,"msg":"no"})", "更新用户信息失败"},
        {"server error", true, 500, "{}", "更新用户信息失败"},
        {"no token", false, 200, detailAnswer(kDemoRecord), "无法刷新: 未找到有效凭据"},
    };
    for (const FeedbackCase& c : cases) {
        for (const bool feedback : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (feedback ? " with feedback" : " silent"));
            messages.clear();
            // Removed each run so only this refresh can store it.
            awaitTask(store->remove(QStringLiteral("last_user_data_update_time")));
            if (c.token)
                storeToken();
            else
                awaitTask(store->remove(QStringLiteral("token")));
            server.answerWith(c.status, c.body);
            run(manager->refreshUserData(feedback));
            if (feedback)
                EXPECT_EQ(messages, std::vector<QString>{QString::fromUtf8(c.message)});
            else
                EXPECT_TRUE(messages.empty());
            const bool succeeded = std::string(c.message).starts_with("success:");
            EXPECT_EQ(store->getInt(QStringLiteral("last_user_data_update_time")).has_value(), succeeded);
        }
    }
}

TEST_F(UserDataManagerTest, ProxyCredentialsComeWholeFromOneSource)
{
    struct CredentialCase {
        const char* name;
        const char* record;
        std::optional<QString> username;
        std::optional<QString> password;
        const char* line;
    };
    // Name and cert are taken together, from the top level first, else from user_info. "top level"
    // takes top/c1 although user_info is complete too. In "half pairs" the top level has no cert
    // and user_info no name, so nothing mixes and both stay absent; an empty cert counts as
    // missing.
    const CredentialCase cases[] = {
        {"top level", R"({"name":"top","app_cert":"c1","user_info":{"name":"in","app_cert":"c2"}})", "top", "c1",
         "已更新VPN凭据 (app_cert)"},
        {"nested only", R"({"name":"top","user_info":{"name":"in","app_cert":"c2"}})", "in", "c2",
         "已从嵌套结构中更新VPN凭据 (app_cert)"},
        {"half pairs", R"({"name":"top","user_info":{"app_cert":"c2"}})", std::nullopt, std::nullopt, nullptr},
        {"empty cert", R"({"name":"top","app_cert":""})", std::nullopt, std::nullopt, nullptr},
    };
    storeToken();
    for (const CredentialCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both removed so each case's result comes from its own refresh.
        awaitTask(store->remove(QStringLiteral("vpnUsername")));
        awaitTask(store->remove(QStringLiteral("vpnPassword")));
        server.answerWith(200, detailAnswer(c.record));
        run(manager->refreshUserData(false));
        EXPECT_EQ(store->getString(QStringLiteral("vpnUsername")), c.username);
        EXPECT_EQ(store->getString(QStringLiteral("vpnPassword")), c.password);
        if (c.line) {
            EXPECT_TRUE(logged(c.line)) << log;
        } else {
            EXPECT_FALSE(logged("VPN凭据 (app_cert)")) << log;
        }
    }
}

// The manager is destroyed while its request is held; once released, neither callback runs.
TEST_F(UserDataManagerTest, ManagerGoneDuringRefreshGetsNoCallbacks)
{
    storeToken();
    server.holdRequests();
    auto refresh = manager->refreshUserData(true);
    waitForHeldRequest();
    manager.reset();
    server.answerWith(200, detailAnswer(kDemoRecord));
    server.releaseHeld();
    run(std::move(refresh));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(deliveries.empty());
}

}  // namespace

}  // namespace tavonix::app
