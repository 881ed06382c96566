
// Google sign-in completion: which links count, the one-completion rule between a link and the
// resume check, the finished statuses, the initial link looked at once, and the refusal to open
// anything but web addresses.
#include "app/account/deep_link_handler.h"
#include "app/settings/settings_store.h"
#include "app/ui/app_hooks.h"
#include "app/ui/login_controller.h"
#include "app/ui/navigator.h"
#include "await_task.h"
#include "scripted_http_server.h"
#include "tray_native_end.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <memory>

namespace tavonix::app {

namespace testsupport {
namespace {

// Records each route instead of switching screens, so a test counts completed sign-ins by the
// number of recorded routes.
class RecordingNavigator : public Navigator {
public:
    void replaceWith(const QString& route) override { routes.push_back(route); }
    std::vector<QString> routes;
};

class DeepLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TAVONIX_API_BASE", service.baseUrl().toUtf8());
        // Answers according to the action query parameter; every other action gets a status-0
        // reply.
        service.answerWith([this](const httplib::Request& request, httplib::Response& response) {
            const std::string action = request.get_param_value("action");
            if (action == "oauth_google_status") {
                ++statusRequests;
                // The member status is read when each request arrives, so a test can assign a new
                // status before each case.
                response.set_content(R"({"status":1,"data":")" + status + R"("})", "application/json");
            } else if (action == "get_detail") {
                ++detailRequests;
                // The user record is nested under data and carries an app_cert value, which the
                // completion test needs to find nothing stored as a password.
                response.set_content(R"({"status":1,"data":{"username":"nested","email":"nested@tavonix.test",)"
                                     R"("bundle":[],"user_info":{"name":"nested","app_cert":"proxy-secret"}}})",
                                     "application/json");
            } else {
                response.set_content(R"({"status":0})", "application/json");
            }
        });
        // The view callbacks only record that the waiting view was shown or closed and which
        // messages came out, so tests can compare the exact order.
        DeepLinkHandler::attach(
            links, DeepLinkHandler::View{[this](SignInScreen&) { view.push_back("show"); },
                                         [this](SignInScreen&) { view.push_back("close"); },
                                         [this](SignInScreen&, const QString& text) { messages.push_back(text); }});
        store = awaitTask(SettingsStore::instance());
        for (const QString& key : SettingsStore::knownKeys())
            awaitTask(store->remove(key));
        // The resume check needs a stored token, so each test starts with one.
        awaitTask(store->setString("token", "tok-1"));
        ::testing::internal::CaptureStdout();
    }

    void TearDown() override
    {
        // Detaching the handler means the next test's attach starts with no subscription or screen
        // left over.
        DeepLinkHandler::dispose();
        const std::string rest = ::testing::internal::GetCapturedStdout();
        std::fputs(rest.c_str(), stdout);
    }

    std::unique_ptr<LoginController> newScreen() { return std::make_unique<LoginController>(navigator, hooks); }

    void markPending() { awaitTask(store->setString("pendingGoogleAuth", "true")); }
    // Only the key's presence counts, so any stored value marks the sign-in as pending.
    bool pending() const { return store->getString("pendingGoogleAuth").has_value(); }

    std::string log()
    {
        // Output is collected into printed and capture restarts, so lines printed earlier can
        // still be found by later calls.
        printed += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return printed;
    }

    ScriptedHttpServer service;
    std::string status = "GOOGLE_LOGIN_SUCCESS";
    // Incremented in the server's handler and compared by the test before and after each case.
    std::atomic<int> statusRequests{0};
    std::atomic<int> detailRequests{0};
    FakeDeepLinks links;
    RecordingNavigator navigator;
    AppHooks hooks;
    SettingsStore* store = nullptr;
    std::vector<std::string> view;
    std::vector<QString> messages;
    std::string printed;
};

TEST_F(DeepLinkTest, OnlyTheAuthCallbackCompletesAPendingSignIn)
{
    struct Case {
        const char* link;
        bool completes;
    };
    // Only the host and path are compared; a trailing slash, another host or a longer path does
    // not match.
    const std::vector<Case> cases{
        {"tavonix://auth/callback", true},     {"tavonix://auth/callback?state=1#done", true},
        {"otherscheme://auth/callback", true},  // the scheme is not looked at
        {"tavonix://auth/callback/", false},   {"tavonix://other/callback", false},
        {"tavonix://auth/callbacks", false},
    };
    auto screen = newScreen();
    // Initialised once, so a single subscription handles every case in the loop.
    awaitTask(DeepLinkHandler::initDeepLinks(screen.get()));
    for (const Case& c : cases) {
        // Pending is marked again before every case because a completion clears it.
        markPending();
        navigator.routes.clear();
        const int before = detailRequests;
        links.deliver(QUrl(QString::fromUtf8(c.link)));
        if (c.completes) {
            EXPECT_TRUE(turnUntil([&] { return navigator.routes.size() == 1; })) << c.link;
            EXPECT_EQ(detailRequests, before + 1) << c.link;
            EXPECT_FALSE(pending()) << c.link;
        } else {
            // A link that does not match gives no event to wait for, so the test waits a fixed
            // window and then checks that nothing happened.
            turnFor(100ms);
            EXPECT_TRUE(navigator.routes.empty()) << c.link;
            EXPECT_TRUE(pending()) << c.link;
        }
        // Every link is logged on arrival, whether or not it completes the sign-in.
        EXPECT_NE(log().find(std::string("处理深度链接: ") + c.link), std::string::npos) << c.link;
    }
}

TEST_F(DeepLinkTest, MatchingLinkWithoutPendingSignInDoesNothing)
{
    auto screen = newScreen();
    awaitTask(DeepLinkHandler::initDeepLinks(screen.get()));
    links.deliver(QUrl("tavonix://auth/callback"));
    turnFor(100ms);
    // Without the pending mark even a matching link sends no status request.
    EXPECT_EQ(statusRequests, 0);
    EXPECT_TRUE(view.empty());
    EXPECT_TRUE(navigator.routes.empty());
    EXPECT_NE(log().find("处理深度链接: tavonix://auth/callback"), std::string::npos);
}

TEST_F(DeepLinkTest, CompletionStoresTheSessionButNoPassword)
{
    markPending();
    auto screen = newScreen();
    int waitingClosed = 0;
    QObject::connect(screen.get(), &LoginController::waitingDialogClosed, [&] { ++waitingClosed; });
    awaitTask(DeepLinkHandler::initDeepLinks(screen.get()));
    links.deliver(QUrl("tavonix://auth/callback"));
    ASSERT_TRUE(turnUntil([&] { return navigator.routes.size() == 1; }));
    EXPECT_EQ(navigator.routes.front(), QStringLiteral("/home"));
    // The waiting view is shown before the completion requests and closed after them.
    EXPECT_EQ(view, (std::vector<std::string>{"show", "close"}));
    EXPECT_EQ(waitingClosed, 1);
    EXPECT_EQ(store->getBool("isLoggedIn"), true);
    // value_or("") makes a missing record parse as an empty object, so the username check fails
    // instead of dereferencing nothing.
    const QJsonObject record = QJsonDocument::fromJson(store->getString("userData").value_or("").toUtf8()).object();
    EXPECT_EQ(record.value("username").toString(), QStringLiteral("nested"));
    EXPECT_FALSE(store->getString("savedUsername").has_value());
    EXPECT_FALSE(store->getString("savedPassword").has_value());
}

TEST_F(DeepLinkTest, ResumeCheckCompletesOnBothFinishedStatusesOnly)
{
    struct Case {
        std::string status;
        bool completes;
    };
    // Both finished statuses complete, and the match is case-sensitive.
    const std::vector<Case> cases{
        {"GOOGLE_LOGIN_SUCCESS", true},
        {"GOOGLE_LOGIN_FAIL1", true},
        {"GOOGLE_LOGIN_PENDING", false},
        {"google_login_success", false},
    };
    auto screen = newScreen();
    for (const Case& c : cases) {
        status = c.status;
        markPending();
        navigator.routes.clear();
        const int before = detailRequests;
        // The check is awaited to its end, so its route, request and mark are settled when it
        // returns.
        awaitTask(DeepLinkHandler::checkPendingAuth(screen.get()));
        EXPECT_EQ(navigator.routes.size(), c.completes ? 1u : 0u) << c.status;
        EXPECT_EQ(detailRequests, before + (c.completes ? 1 : 0)) << c.status;
        EXPECT_EQ(pending(), !c.completes) << c.status;
    }
}

TEST_F(DeepLinkTest, ResumeCheckNeedsPendingMarkAndToken)
{
    auto screen = newScreen();
    awaitTask(DeepLinkHandler::checkPendingAuth(screen.get()));  // nothing pending
    markPending();
    awaitTask(store->remove("token"));
    awaitTask(DeepLinkHandler::checkPendingAuth(screen.get()));  // no token
    // Neither a missing mark nor a missing token leads to a status request, and the mark stays.
    EXPECT_EQ(statusRequests, 0);
    EXPECT_TRUE(pending());
}

TEST_F(DeepLinkTest, FailedStatusRequestOnResumeKeepsTheSignInPending)
{
    // A 500 answer leaves the mark in place, so a later resume can try again.
    service.answerWith(500, "{}");
    markPending();
    auto screen = newScreen();
    awaitTask(DeepLinkHandler::checkPendingAuth(screen.get()));
    EXPECT_TRUE(pending());
    EXPECT_TRUE(navigator.routes.empty());
}

TEST_F(DeepLinkTest, LinkAndResumeCheckTogetherCompleteOnce)
{
    markPending();
    auto screen = newScreen();
    awaitTask(DeepLinkHandler::initDeepLinks(screen.get()));
    // The resume check is waiting for its status answer when the link arrives.
    auto resume = DeepLinkHandler::checkPendingAuth(screen.get());
    links.deliver(QUrl("tavonix://auth/callback"));
    awaitTask(std::move(resume));
    ASSERT_TRUE(turnUntil([&] { return navigator.routes.size() >= 1; }));
    // The extra time lets a second completion show up if one were started.
    turnFor(200ms);
    EXPECT_EQ(navigator.routes.size(), 1u);
    EXPECT_EQ(detailRequests, 1);
    EXPECT_EQ(view, (std::vector<std::string>{"show", "close"}));
}

TEST_F(DeepLinkTest, LinkWithUnfinishedStatusFailsWithAMessage)
{
    status = "GOOGLE_LOGIN_PENDING";
    markPending();
    auto screen = newScreen();
    awaitTask(DeepLinkHandler::initDeepLinks(screen.get()));
    links.deliver(QUrl("tavonix://auth/callback"));
    ASSERT_TRUE(turnUntil([&] { return !messages.empty(); }));
    // The link path treats an unfinished status as an error and shows it to the user, unlike the
    // resume check, which stays silent and keeps the sign-in pending.
    EXPECT_EQ(messages.front(), QStringLiteral("登录失败: Exception: Google登录未完成或失败"));
    EXPECT_EQ(view, (std::vector<std::string>{"show", "close"}));
    EXPECT_NE(log().find("完成Google登录时出错: Exception: Google登录未完成或失败"), std::string::npos);
    EXPECT_FALSE(pending());  // not retried by a later resume
    EXPECT_FALSE(store->getBool("isLoggedIn").has_value());
    EXPECT_TRUE(navigator.routes.empty());
}

TEST_F(DeepLinkTest, InitialLinkIsLookedAtOnceAndTheNewestScreenListens)
{
    links.initial = QUrl("tavonix://auth/callback");
    markPending();
    auto first = newScreen();
    awaitTask(DeepLinkHandler::initDeepLinks(first.get()));
    // The first screen fetches the initial link and completes with it.
    ASSERT_TRUE(turnUntil([&] { return navigator.routes.size() == 1; }));

    // A later login screen (after a logout) ignores the initial link and replaces the subscription.
    first.reset();
    markPending();
    auto second = newScreen();
    int secondClosed = 0;
    QObject::connect(second.get(), &LoginController::waitingDialogClosed, [&] { ++secondClosed; });
    awaitTask(DeepLinkHandler::initDeepLinks(second.get()));
    turnFor(100ms);
    // Only one request for the initial link across both screens shows that the second screen did
    // not look at it again.
    EXPECT_EQ(links.initialLinkRequests, 1);
    EXPECT_EQ(navigator.routes.size(), 1u);
    EXPECT_TRUE(pending());

    links.deliver(QUrl("tavonix://auth/callback"));
    // The new link reaches the second screen, whose waiting dialog closes.
    ASSERT_TRUE(turnUntil([&] { return navigator.routes.size() == 2; }));
    EXPECT_EQ(secondClosed, 1);
    EXPECT_EQ(detailRequests, 2);
}

TEST_F(DeepLinkTest, StreamErrorsAreLogged)
{
    auto screen = newScreen();
    awaitTask(DeepLinkHandler::initDeepLinks(screen.get()));
    links.deliverError("bad link");
    // An error on the link stream is logged with its message.
    EXPECT_NE(log().find("深度链接错误: bad link"), std::string::npos);
}

TEST_F(DeepLinkTest, OnlyWebAddressesOpenTheSignInPage)
{
    FakeUrlLauncher launcher;
    // Only http and https addresses are opened; file, javascript, custom-scheme and smb addresses
    // are refused.
    const std::vector<std::pair<const char*, bool>> cases{
        {"https://accounts.tavonix.test/google/signin?session=1", true},
        {"http://127.0.0.1:8443/google/signin", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"tavonix://auth/callback", false},
        {"smb://host/share/app.exe", false},
    };
    for (const auto& [address, opens] : cases) {
        const std::size_t before = launcher.opened.size();
        // The returned flag tells whether the address went to the launcher, and it must match the
        // launcher's own count.
        EXPECT_EQ(awaitTask(DeepLinkHandler::openSignInPage(launcher, QUrl(QString::fromUtf8(address)))), opens)
            << address;
        EXPECT_EQ(launcher.opened.size(), before + (opens ? 1 : 0)) << address;
        if (!opens) {
            // Each refusal is logged with the address it refused.
            EXPECT_NE(log().find(std::string("拒绝打开非网页地址: ") + address), std::string::npos) << address;
        }
    }
}

}  // namespace
}  // namespace testsupport

}  // namespace tavonix::app
