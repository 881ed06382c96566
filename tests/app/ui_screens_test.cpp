
// The splash, login and home screens with their state objects, offscreen, against a scripted service on
// loopback and a scripted native end of the VPN channel that speaks the real codec.
#include "ui_test_support.h"
#include "vpn_scripted_native.h"

#include "app/account/api_service.h"
#include "app/common/timing.h"
#include "app/connection/server_catalogue.h"
#include "app/connection/system_proxy_guard.h"
#include "app/connection/vpn_manager.h"
#include "app/connection/vpn_native_calls.h"
#include "app/connection/vpn_service.h"
#include "app/my_app.h"
#include "app/settings/settings_store.h"
#include "app/settings/value_cipher.h"
#include "app/ui/bundle_list.h"
#include "app/ui/home_screen.h"
#include "app/ui/login_screen.h"
#include "app/ui/message_dialog.h"
#include "app/ui/notice_toast.h"
#include "app/ui/pulse_indicator.h"
#include "app/ui/scroll_area_accessible.h"
#include "app/ui/server_list_dialog.h"
#include "app/ui/splash_controller.h"
#include "app/ui/splash_screen.h"
#include "app/ui/user_info_card.h"
#include "app/ui/vpn_status_card.h"
#include "app/update/update_service.h"
#include "fixed_key_store.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>

namespace tavonix::app {

using namespace testsupport;
using namespace std::chrono_literals;
using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;

namespace {

// QJsonDocument::fromJson yields a null document on malformed text, and its object() is then
// empty, so a typo in a literal shows up only as a failed expectation further on.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(json).object(); }

// Shrinks the waits for one test and puts the product's own back afterwards, also after a failure.
class ShortTiming {
public:
    // Starts from the defaults, not from whatever Timing::current() holds, so an override made
    // earlier in the same test is dropped here.
    ShortTiming()
    {
        // Five waits are cut: the splash delay, the update check delay, the server choice
        // fallback, the host lookup timeout and the speed test connect timeout. Every other field
        // keeps its default value.
        Timing shorter;
        shorter.splashDelay = 10ms;
        shorter.updateCheckDelay = 10ms;
        shorter.serverChoiceFallback = 50ms;
        shorter.hostLookupTimeout = 50ms;
        shorter.speedTestConnectTimeout = 50ms;
        Timing::use(shorter);
    }
    // Restores the defaults rather than the values in force before construction, so any field a
    // test changes after this object exists is reset too.
    ~ShortTiming() { Timing::use(Timing{}); }
};

// ---- splash ----

class SplashTest : public ScreenTestFixture {};

// Runs five cases through one fixture. Each case starts from an emptied store and from refusals
// for token, get_detail and app_login. It then runs the splash controller once and checks the
// single route it chose and how many sign-ins it sent.
TEST_F(SplashTest, DecidesBetweenLoginAndHome)
{
    // Holds the expected route for one case and the number of app_login requests that case may
    // add.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* route;
        int signIns;
    };
    const Case cases[] = {
        {"no token and no service", [] {}, "/login", 0},
        {"stored session accepted",
         [this] {
             setString("token", QStringLiteral("tk"));
             setBool("isLoggedIn", true);
             answer("get_detail", accepted(kDemoRecord));
         },
         "/home", 0},
        {"refused session, valid saved credentials",
         [this] {
             setString("token", QStringLiteral("tk"));
             setBool("isLoggedIn", true);
             setString("savedUsername", QStringLiteral("demo"));
             setString("savedPassword", QStringLiteral("demo-password"));
             // This flag ties the two answers together: get_detail refuses until app_login has
             // been answered once. The trace is: the stored session is refused, the saved
             // credentials are sent, and the next get_detail is accepted, giving "/home" with one
             // sign-in. The flag is atomic because it is read and set inside the server's answers
             // and not by the test body.
             auto signedIn = std::make_shared<std::atomic<bool>>(false);
             answer("app_login", [signedIn] {
                 *signedIn = true;
                 return std::make_pair(200, std::string(R"({"status":1})"));
             });
             answer("get_detail", [signedIn] {
                 return std::make_pair(200, *signedIn ? accepted(kDemoRecord) : std::string(R"({"status":0})"));
             });
         },
         "/home", 1},
        {"after a logout",
         [this] {
             // A token without the logged-in mark still leads to "/login", and no sign-in is
             // tried.
             setString("token", QStringLiteral("tk"));
             setBool("isLoggedIn", false);
         },
         "/login", 0},
        {"refused session, refused saved credentials",
         [this] {
             // isLoggedIn is left unset here. The saved credentials meet the default app_login
             // refusal installed at the top of the loop, so one sign-in is sent and the route is
             // still "/login".
             setString("token", QStringLiteral("tk"));
             setString("savedUsername", QStringLiteral("demo"));
             setString("savedPassword", QStringLiteral("wrong"));
         },
         "/login", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every known key is removed so that nothing from an earlier case carries over, for
        // example the saved username and password from the third case into the fourth.
        for (const QString& key : SettingsStore::knownKeys())
            awaitTask(store->remove(key));
        // The refusals are reinstalled on each pass, before prepare runs. An answer that an
        // earlier case installed, such as the flag-driven get_detail, cannot leak into the next
        // case, and prepare can still override them.
        answer("token", R"({"status":0})");
        answer("get_detail", R"({"status":0})");
        answer("app_login", R"({"status":0})");
        // requestsFor counts over the whole test, so each case compares against this snapshot.
        const int signInsBefore = requestsFor("app_login");
        c.prepare();
        // Clears the routes so the check sees only the move made by this case's controller.
        navigator.routes.clear();
        SplashController controller(navigator);
        run(controller.initializeApp());
        EXPECT_EQ(navigator.routes, std::vector<QString>{QString::fromUtf8(c.route)});
        EXPECT_EQ(requestsFor("app_login") - signInsBefore, c.signIns);
    }
    // Checked once after the loop: at least one case must have logged the attempt to sign in with
    // the saved credentials.
    EXPECT_TRUE(logged("尝试使用保存的凭据自动登录")) << log;
}

TEST_F(SplashTest, ScreenDecidesAfterItsDelayAndNotOnceGone)
{
    // With the splash delay at 10 ms, the first screen decides quickly. The empty store leads it
    // to "/login".
    ShortTiming timing;
    {
        SplashScreen screen(context);
        waitUntil([&] { return !navigator.routes.empty(); });
        EXPECT_EQ(navigator.routes, std::vector<QString>{QStringLiteral("/login")});
    }
    navigator.routes.clear();
    {
        // Destroyed at once, before its 10 ms run out. The 60 ms settle covers that delay several
        // times over, so an empty route list shows that the pending decision died with the screen.
        SplashScreen gone(context);
    }  // replaced before its delay ran out
    settle(60ms);
    EXPECT_TRUE(navigator.routes.empty());
}

// A secret store showing a prompt (create or unlock the keyring) until the user answers it; the
// answer the test gives hands out a key.
class PromptingKeyStore final : public MasterKeyStore {
public:
    // The flag is shared because SettingsStore::open takes ownership of this store, while the test
    // keeps its own handle so it can answer later.
    explicit PromptingKeyStore(std::shared_ptr<bool> answered) : answered_(std::move(answered)) {}
    QCoro::Task<QByteArray> loadKey(KeyCreation) override
    {
        while (!*answered_) {
            QTimer poll;
            poll.setSingleShot(true);
            poll.start(5ms);
            co_await qCoro(&poll, &QTimer::timeout);
        }
        co_return ValueCipher::generateKey();
    }

private:
    std::shared_ptr<bool> answered_;
};

TEST_F(SplashTest, WaitingForTheKeyringIsShownUntilItAnswers)
{
    ShortTiming timing;
    // Builds on the shortened timings and adds a 20 ms keyring hint delay. ShortTiming's
    // destructor resets this change along with the rest.
    Timing shorter = Timing::current();
    shorter.keyringHintDelay = 20ms;
    Timing::use(shorter);
    QTemporaryDir folder;
    // opened is declared before the screens, so the stores it owns are destroyed after them. The
    // factories hand the screens only raw pointers into it.
    std::vector<std::unique_ptr<SettingsStore>> opened;
    auto answered = std::make_shared<bool>(false);
    // SplashScreen receives this as its store factory. Awaiting it blocks inside
    // PromptingKeyStore::loadKey until the test sets the flag.
    auto openBehindPrompt = [&]() -> QCoro::Task<SettingsStore*> {
        opened.push_back(co_await SettingsStore::open(folder.filePath(QStringLiteral("settings.json")),
                                                      std::make_unique<PromptingKeyStore>(answered)));
        co_return opened.back().get();
    };

    SplashScreen screen(context, nullptr, openBehindPrompt);
    auto* hint = screen.findChild<QLabel*>(QStringLiteral("keyringHint"));
    ASSERT_NE(hint, nullptr);
    // The hint starts hidden and appears only after the 20 ms delay, while the key is still
    // pending. No route is taken during that time.
    EXPECT_TRUE(hint->isHidden());
    waitUntil([&] { return !hint->isHidden(); });
    EXPECT_TRUE(hint->text().startsWith(QStringLiteral("正在等待系统密钥服务")));
    EXPECT_TRUE(navigator.routes.empty());

    *answered = true;  // the user cancels the prompt
    waitUntil([&] { return !navigator.routes.empty(); });
    // Once the key arrives, the hint is hidden again before or as the route is chosen. The empty
    // store then gives "/login".
    EXPECT_TRUE(hint->isHidden());
    EXPECT_EQ(navigator.routes, std::vector<QString>{QStringLiteral("/login")});

    // A store that answers at once never shows it, however short the delay.
    navigator.routes.clear();
    // A 0 ms delay is the harshest case. The FixedKeyStore answers at once, so the hint must still
    // never show.
    shorter.keyringHintDelay = 0ms;
    Timing::use(shorter);
    auto openAtOnce = [&]() -> QCoro::Task<SettingsStore*> {
        opened.push_back(co_await SettingsStore::open(folder.filePath(QStringLiteral("quick.json")),
                                                      std::make_unique<FixedKeyStore>(ValueCipher::generateKey())));
        co_return opened.back().get();
    };
    SplashScreen quick(context, nullptr, openAtOnce);
    auto* quickHint = quick.findChild<QLabel*>(QStringLiteral("keyringHint"));
    int shown = 0;
    // Counts only the calls that report waiting. It stays at zero when the store opens without
    // delay.
    quick.controller().onKeyringWait([&](bool waiting) { shown += waiting ? 1 : 0; });
    waitUntil([&] { return !navigator.routes.empty(); });
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(quickHint->isHidden());
}

// ---- login ----

class LoginTest : public ScreenTestFixture {
protected:
    // Fields are found by accessible name and not by object name. The helper returns nullptr when
    // no field matches, and the helpers below dereference the result, so the names they pass must
    // exist on the screen.
    QLineEdit* field(const QWidget& screen, const QString& name)
    {
        for (QLineEdit* edit : screen.findChildren<QLineEdit*>())
            if (edit->accessibleName() == name)
                return edit;
        return nullptr;
    }
    // Sets the text directly, without key events, which is enough for the controller to read the
    // fields on submit.
    void type(const QWidget& screen, const QString& username, const QString& password)
    {
        field(screen, QStringLiteral("用户名 / 邮箱地址"))->setText(username);
        field(screen, QStringLiteral("密码 / 服务密码"))->setText(password);
    }
    // A failed ASSERT here returns only from this helper, not from the test. The message carries
    // the button name so the failure can be traced.
    void press(const QWidget& screen, const QString& name)
    {
        QAbstractButton* button = buttonNamed(screen, name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    }
    // Polls until the controller's loading state clears, whether the sign-in ended in an error or
    // in success.
    void waitWhileLoading(LoginScreen& screen)
    {
        waitUntil([&] { return !screen.controller().isLoading(); });
    }
};

TEST_F(LoginTest, EmptyFieldsShowBothValidationTextsAndSendNothing)
{
    LoginScreen screen(context);
    // Submitting with both fields empty shows both validation texts. Both buttons stay enabled and
    // the scripted server receives no request.
    press(screen, QStringLiteral("登录"));
    EXPECT_NE(labelWithText(screen, QStringLiteral("请输入用户名或者邮箱地址")), nullptr);
    EXPECT_NE(labelWithText(screen, QStringLiteral("请输入密码或者服务密码")), nullptr);
    EXPECT_TRUE(buttonNamed(screen, QStringLiteral("登录"))->isEnabled());
    EXPECT_TRUE(buttonNamed(screen, QStringLiteral("使用谷歌账号登录"))->isEnabled());
    EXPECT_TRUE(server.requests().empty());
    // Every button and line edit on the login screen must carry an accessible name. The class name
    // in the message identifies any that lack one.
    for (QWidget* control : screen.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control)) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        }
    }

    type(screen, QStringLiteral("  "), QString());  // spaces are a value
    press(screen, QStringLiteral("登录"));
    // The username error clears once the field holds spaces, while the empty password keeps its
    // error text.
    EXPECT_EQ(screen.controller().usernameError(), QString());
    EXPECT_EQ(screen.controller().passwordError(), QStringLiteral("请输入密码或者服务密码"));
}

// Covers two failures: the service cannot be reached, or it refuses the sign-in. In both, the
// screen stays on login, keeps the typed text and shows the controller's error text as a label.
TEST_F(LoginTest, SignInOutcomesShowTheirTexts)
{
    struct Case {
        const char* name;
        bool reachable;
        const char* loginAnswer;
        // Optional because errorText() returns one. Both cases here do expect a value.
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"service unreachable", false, "", QStringLiteral("发生错误: Exception: 无法获取令牌，请检查网络连接")},
        {"refused", true, R"({"status":0})", QStringLiteral("登录失败，请检查用户名和密码")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The token is removed so the screen must first ask for one. In the unreachable case that
        // request is the one that fails.
        awaitTask(store->remove(QStringLiteral("token")));
        if (c.reachable) {
            answer("token", accepted(R"("tk")"));
            answer("app_login", c.loginAnswer);
        } else {
            // Points the API at port 1 on loopback, where a connection is refused rather than left
            // hanging.
            qputenv("TAVONIX_API_BASE", "http://127.0.0.1:1/");
        }
        LoginScreen screen(context);
        type(screen, QStringLiteral("demo"), QStringLiteral("bad"));
        press(screen, QStringLiteral("登录"));
        // Checked right after the click, before any event is processed, so loading and the
        // disabled Google button are set at the moment of submit.
        EXPECT_TRUE(screen.controller().isLoading());
        EXPECT_FALSE(buttonNamed(screen, QStringLiteral("使用谷歌账号登录"))->isEnabled());
        waitWhileLoading(screen);
        EXPECT_EQ(screen.controller().errorText(), c.error);
        EXPECT_NE(labelWithText(screen, *c.error), nullptr);
        EXPECT_EQ(field(screen, QStringLiteral("用户名 / 邮箱地址"))->text(), QStringLiteral("demo"));
        EXPECT_EQ(field(screen, QStringLiteral("密码 / 服务密码"))->text(), QStringLiteral("bad"));
        EXPECT_TRUE(buttonNamed(screen, QStringLiteral("登录"))->isEnabled());
        EXPECT_TRUE(navigator.routes.empty());
        // Puts the base URL back to the scripted server at the end of every pass, so the next case
        // and later tests reach it again.
        qputenv("TAVONIX_API_BASE", server.baseUrl().toUtf8());
    }
}

TEST_F(LoginTest, SuccessfulSignInSavesTheTypedCredentialsAndGoesHome)
{
    setString("token", QStringLiteral("tk"));
    answer("app_login", R"({"status":1})");
    answer("get_detail", accepted(kDemoRecord));
    LoginScreen screen(context);
    // The password keeps its leading, inner and trailing spaces, and is stored exactly as typed.
    type(screen, QStringLiteral("demo@tavonix.test"), QStringLiteral(" pass word "));
    press(screen, QStringLiteral("登录"));
    waitUntil([&] { return !navigator.routes.empty(); });
    EXPECT_EQ(navigator.routes, std::vector<QString>{QStringLiteral("/home")});
    EXPECT_EQ(store->getString(QStringLiteral("savedUsername")), QStringLiteral("demo@tavonix.test"));
    EXPECT_EQ(store->getString(QStringLiteral("savedPassword")), QStringLiteral(" pass word "));
    EXPECT_EQ(store->getBool(QStringLiteral("isLoggedIn")), true);
}

TEST_F(LoginTest, GoogleSignInOpensTheBrowserOrUndoesThePendingMark)
{
    setString("token", QStringLiteral("tk"));
    answer("oauth_google_login", accepted(R"("https://accounts.example.test/start")"));
    LoginScreen screen(context);
    settle();
    // The count is taken after settle, so it shows that the deep link listener was started once
    // the first frame had passed.
    EXPECT_EQ(hooks.deepLinkInits, 1) << "listening starts after the first frame";

    // With the browser failing, the error text names the URL that could not be opened. The pending
    // Google mark is removed again, not left behind.
    hooks.browserWorks = false;
    press(screen, QStringLiteral("使用谷歌账号登录"));
    waitWhileLoading(screen);
    EXPECT_EQ(screen.controller().errorText(), QStringLiteral("发生错误: Exception: 无法打开Google登录URL"));
    EXPECT_FALSE(store->getString(QStringLiteral("pendingGoogleAuth")).has_value());

    hooks.browserWorks = true;
    press(screen, QStringLiteral("使用谷歌账号登录"));
    // hooks.opened also recorded the failed attempt, so the successful open is the second entry.
    waitUntil([&] { return hooks.opened.size() == 2; });
    settle();
    EXPECT_EQ(hooks.opened.back(), QUrl(QStringLiteral("https://accounts.example.test/start")));
    EXPECT_TRUE(screen.controller().isLoading()) << "the buttons stay off while the browser is open";
    EXPECT_FALSE(screen.controller().errorText().has_value());
    EXPECT_EQ(store->getString(QStringLiteral("pendingGoogleAuth")), QStringLiteral("true"));

    // The waiting dialog is a visible top-level widget found by its accessible name, not a child
    // of the screen.
    QWidget* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->accessibleName() == QStringLiteral("请在浏览器中完成Google登录"))
            dialog = top;
    ASSERT_NE(dialog, nullptr);
    // Cancelling ends the busy state and re-enables sign-in. The pending mark is kept as "true",
    // so a later return from the browser can still be handled.
    buttonNamed(*dialog, QStringLiteral("取消"))->click();
    EXPECT_FALSE(screen.controller().isLoading());
    EXPECT_TRUE(buttonNamed(screen, QStringLiteral("登录"))->isEnabled());
    EXPECT_EQ(store->getString(QStringLiteral("pendingGoogleAuth")), QStringLiteral("true"));

    // Only a change to true triggers one more pending check. A change to false leaves the count
    // unchanged.
    const int checksBefore = hooks.pendingChecks;
    screen.controller().didChangeAppLifecycleState(true);
    EXPECT_EQ(hooks.pendingChecks, checksBefore + 1);
    screen.controller().didChangeAppLifecycleState(false);
    EXPECT_EQ(hooks.pendingChecks, checksBefore + 1);
}

// ---- cards ----

TEST(StatusCardTest, StatusTextsFollowBusyConnectedAndCode)
{
    // Each case fixes busy, connected and a status code, and expects a text. When not busy,
    // connected alone decides and the code is ignored. When busy, the code decides, and
    // "preparing" or an empty code falls back to "连接中...".
    struct Case {
        bool busy;
        bool connected;
        const char* status;
        const char* text;
    };
    const Case cases[] = {
        {false, true, "connecting", "已启动"},
        {false, false, "connected", "就绪"},
        {true, false, "selecting_server", "选择服务器中"},
        {true, false, "connecting", "正在连接"},
        {true, false, "connecting_background", "建立连接中"},
        {true, true, "connecting_timeout", "连接超时"},
        {true, true, "disconnecting", "断开连接中"},
        {true, false, "preparing", "连接中..."},
        {true, false, "", "连接中..."},
    };
    VpnStatusCard card;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const ConnectionStatus status = statusFromCode(QString::fromUtf8(c.status)).value();
        EXPECT_EQ(VpnStatusCard::getStatusText(c.busy, c.connected, status), QString::fromUtf8(c.text));
        // State's fields here are, in order: connected, busy, the status, the message, and the
        // server object, which is left empty.
        card.setState({c.connected, c.busy, status, QStringLiteral("请检查网络"), {}});
        EXPECT_NE(labelWithText(card, QString::fromUtf8(c.text)), nullptr);
        QLabel* message = labelWithText(card, QStringLiteral("请检查网络"));
        // The message label must exist and be unhidden exactly when busy. Idle rows require it
        // hidden or absent.
        EXPECT_EQ(message != nullptr && !message->isHidden(), c.busy) << "the message shows only while busy";
        // The "处理中" button exists only while busy. The idle rows expect the plain connect or
        // disconnect button instead.
        EXPECT_EQ(buttonNamed(card, QStringLiteral("处理中")) != nullptr, c.busy);
    }
}

TEST(StatusCardTest, ServerLineAndButton)
{
    const QJsonObject server = parse(R"({"title":"默认服务器","host":"h","port":1})");
    // A connected server with a title gives "服务器: " plus the title. When not connected the line is
    // an empty string, not absent. A missing or empty title gives nullopt even while connected.
    EXPECT_EQ(VpnStatusCard::serverLine(true, server), QStringLiteral("服务器: 默认服务器"));
    EXPECT_EQ(VpnStatusCard::serverLine(false, server), QString()) << "present but empty while not connected";
    EXPECT_EQ(VpnStatusCard::serverLine(true, parse(R"({"title":""})")), std::nullopt);
    EXPECT_EQ(VpnStatusCard::serverLine(true, parse(R"({"host":"h"})")), std::nullopt);

    VpnStatusCard card;
    // Connected and not busy shows an enabled "断开连接". Once disconnected, the same card offers
    // "连接".
    card.setState({true, false, {}, {}, server});
    ASSERT_NE(buttonNamed(card, QStringLiteral("断开连接")), nullptr);
    EXPECT_TRUE(buttonNamed(card, QStringLiteral("断开连接"))->isEnabled());
    card.setState({false, false, {}, {}, server});
    ASSERT_NE(buttonNamed(card, QStringLiteral("连接")), nullptr);
}

// While connected the card shows the live rates and the session's totals (past 4 GiB); busy or not
// connected, the traffic lines are gone. A server the user chose is named while idle.
TEST(StatusCardTest, LiveTrafficAndTheChosenServer)
{
    const QJsonObject server = parse(R"({"title":"东京","host":"h","port":1})");
    // The sample reads: 1536 bytes up, 5 GiB down, 12.3 KiB/s up, 2.5 MiB/s down. The units step
    // by 1024: 1536 / 1024 = 1.5 KB and 5 × 2^30 bytes = 5.0 GB. The 64-bit shift keeps 5 × 2^30
    // from overflowing an int.
    const TrafficRate::Sample traffic{1536, 5 * (qint64{1} << 30), 1024 * 12.3, 1024 * 1024 * 2.5};
    struct Case {
        const char* name;
        bool connected;
        bool busy;
        bool trafficShown;
    };
    // Busy hides the traffic lines even while connected. Idle has none to show.
    const Case cases[] = {{"connected", true, false, true}, {"busy", true, true, false}, {"idle", false, false, false}};
    VpnStatusCard card;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card.setState({c.connected, c.busy, {}, {}, server, traffic});
        QLabel* rates = labelWithText(card, QStringLiteral("↑ 12.3 KB/s  ↓ 2.5 MB/s"));
        QLabel* totals = labelWithText(card, QStringLiteral("本次 ↑ 1.5 KB  ↓ 5.0 GB"));
        // The card is never shown, so visibility is judged with isVisibleTo the card rather than
        // isVisible.
        EXPECT_EQ(rates != nullptr && rates->isVisibleTo(&card), c.trafficShown);
        EXPECT_EQ(totals != nullptr && totals->isVisibleTo(&card), c.trafficShown);
    }

    // notConnectedServer with no preferred title is the automatic choice, and its line is the
    // empty string.
    VpnStatusCard::State idle{false, false, {}, {}, VpnManager::notConnectedServer()};
    EXPECT_EQ(VpnStatusCard::serverLine(idle), QString()) << "automatic keeps the empty line";
    idle.preferredServerTitle = QStringLiteral("东京");
    EXPECT_EQ(VpnStatusCard::serverLine(idle), QStringLiteral("已选服务器: 东京"));
    // The seventh member is the preferred server title. While connected it is ignored in favour of
    // the server actually in use.
    VpnStatusCard::State connected{true, false, {}, {}, server, std::nullopt, QStringLiteral("大阪")};
    EXPECT_EQ(VpnStatusCard::serverLine(connected), QStringLiteral("服务器: 东京")) << "connected names the real one";
}

// A screen reader hears what the traffic lines say, as they change: each keeps its name and carries
// the shown text as its description, as every other line of the card carries its text.
TEST(StatusCardTest, TrafficLinesTellAssistiveTechnologyTheirValues)
{
    const QJsonObject server = parse(R"({"title":"东京","host":"h","port":1})");
    VpnStatusCard card;
    card.show();
    // What assistive technology reads of the line with this name: its name and its description.
    const auto spoken = [&](const char* name) -> std::pair<std::string, std::string> {
        for (QLabel* label : card.findChildren<QLabel*>()) {
            if (label->accessibleName() != QString::fromUtf8(name))
                continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
            if (!accessible)
                return {};
            return {accessible->text(QAccessible::Name).toStdString(),
                    accessible->text(QAccessible::Description).toStdString()};
        }
        return {};
    };
    struct Case {
        TrafficRate::Sample traffic;
        const char* rates;
        const char* totals;
    };
    const Case cases[] = {
        {{1536, 5 * (qint64{1} << 30), 1024 * 12.3, 1024 * 1024 * 2.5},
         "↑ 12.3 KB/s  ↓ 2.5 MB/s",
         "本次 ↑ 1.5 KB  ↓ 5.0 GB"},
        {{0, 0, 0, 0}, "↑ 0 B/s  ↓ 0 B/s", "本次 ↑ 0 B  ↓ 0 B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rates);
        card.setState({true, false, {}, {}, server, c.traffic});
        // The accessible name stays the fixed constant while the description follows the shown
        // text, so a reader hears the new values after each setState.
        EXPECT_EQ(spoken(VpnStatusCard::kRatesName),
                  std::make_pair(std::string(VpnStatusCard::kRatesName), std::string(c.rates)));
        EXPECT_EQ(spoken(VpnStatusCard::kTotalsName),
                  std::make_pair(std::string(VpnStatusCard::kTotalsName), std::string(c.totals)));
    }
}

TEST(StatusCardTest, PulseFollowsTheAnimationValue)
{
    // The pulse runs from 72 to 120 in diameter and from 0.2 to 0.1 in opacity as the animation
    // value goes from 0 to 1.
    EXPECT_DOUBLE_EQ(PulseIndicator::pulseDiameter(0.0), 72.0);
    EXPECT_DOUBLE_EQ(PulseIndicator::pulseDiameter(1.0), 120.0);
    EXPECT_DOUBLE_EQ(PulseIndicator::pulseOpacity(0.0), 0.2);
    EXPECT_DOUBLE_EQ(PulseIndicator::pulseOpacity(1.0), 0.1);
}

TEST(UserInfoCardTest, AvatarAndWelcomeRules)
{
    struct Case {
        const char* uid;
        const char* email;
        const char* letter;
        const char* welcome;
    };
    // The letter comes from the email when there is one, else from the uid, else it is "U". The
    // welcome uses the same choice. "ü" becomes "Ü", so uppercasing is not limited to ASCII.
    const Case cases[] = {
        {"42", "", "4", "欢迎, 42"},
        {"", "", "U", "欢迎, "},
        {"42", "ann@example.test", "A", "欢迎, ann@example.test"},
        {"", "ünal@example.test", "Ü", "欢迎, ünal@example.test"},
    };
    // One card is reused for all cases, so setAccount must replace the earlier texts rather than
    // add to them.
    UserInfoCard card;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.welcome);
        card.setAccount(QString::fromUtf8(c.uid), QString::fromUtf8(c.email), 7);
        EXPECT_NE(labelWithText(card, QString::fromUtf8(c.letter)), nullptr);
        EXPECT_NE(labelWithText(card, QString::fromUtf8(c.welcome)), nullptr);
        EXPECT_NE(labelWithText(card, QStringLiteral("可用点数: 7")), nullptr);
    }
}

TEST(BundleListTest, CardsFillInMissingMembers)
{
    BundleList list;
    // With no bundles set, the list shows its empty-state text.
    EXPECT_NE(labelWithText(list, QStringLiteral("您没有可用的流量包")), nullptr);

    QJsonArray bundles;
    bundles.append(QJsonObject{});
    bundles.append(parse(R"({"name":"月度流量包","text_hp":"48.50 GB","etime":"2030-12-31 23:59:59"})"));
    bundles.append(parse(R"({"name":7,"etime":"2031-01-01"})"));
    // An empty object falls back to "未知流量包", "剩余: 0 GB" and "有效期至: 未知". A full date-time is cut to
    // its date, and the numeric name 7 is shown as "7".
    list.setBundles(bundles);
    // The old card is hidden at once and deleted once control is back in the event loop.
    QLabel* emptyCard = labelWithText(list, QStringLiteral("您没有可用的流量包"));
    EXPECT_TRUE(emptyCard == nullptr || !emptyCard->isVisibleTo(&list));
    // Flushes the pending deleteLater calls, after which the empty-state label must be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(labelWithText(list, QStringLiteral("您没有可用的流量包")), nullptr);
    for (const char* text : {"可用流量包", "未知流量包", "剩余: 0 GB", "有效期至: 未知", "月度流量包", "剩余: 48.50 GB",
                             "有效期至: 2030-12-31", "7", "有效期至: 2031-01-01"}) {
        EXPECT_NE(labelWithText(list, QString::fromUtf8(text)), nullptr) << text;
    }
}

// A screen reader asks for the number of a scroll area's children, then for each child by index,
// later. The home screen's vertical scroll bar hides when the status card shrinks at disconnect: a
// child asked for at its old index is no child, where Qt's own interface read past its list.
TEST(ScrollAreaAccessibleTest, AChildAskedForAtAnIndexThatWentAwayIsNone)
{
    // Installed before the area exists, so the area's accessible interface comes from this
    // factory.
    ScrollAreaAccessible::install();
    QScrollArea area;
    area.setWidgetResizable(true);
    // With the horizontal bar off and content of 2000 px in a 200 px area, only the vertical bar's
    // container joins the viewport as a child.
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setMinimumHeight(2000);
    area.setWidget(content);
    area.resize(300, 200);
    area.show();
    QCoreApplication::processEvents();

    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->childCount(), 2) << "the viewport and the vertical bar's container";
    // The bar's interface is kept from before the change, so the old index can be asked about
    // after it is gone.
    QAccessibleInterface* bar = reader->child(1);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(reader->indexOfChild(bar), 1);

    content->setMinimumHeight(0);
    // Hiding the bar takes the child count from 2 to 1. Both the old index 1 and the negative
    // index -1 then give nullptr, and the kept interface is no longer found.
    area.verticalScrollBar()->hide();
    EXPECT_EQ(reader->childCount(), 1);
    EXPECT_EQ(reader->child(1), nullptr);
    EXPECT_EQ(reader->child(-1), nullptr);
    EXPECT_EQ(reader->indexOfChild(bar), -1);
    EXPECT_NE(reader->child(0), nullptr);
}

// What the service, its catalogue or the account name puts on screen is shown as the text it is:
// markup in it is never read as markup.
TEST(OutsideTextTest, ShowsAsPlainTextWhereverItAppears)
{
    const QString markup = QStringLiteral("<img src=\"/dev/zero\"><b>x</b>");
    QWidget parent;
    parent.resize(350, 600);
    // The dialog is parented to parent but owned by the unique_ptr declared after it. It is
    // therefore deleted first and leaves the parent's children before the parent is destroyed.
    std::unique_ptr<QWidget> dialog(MessageDialog::vpnError(markup, &parent));
    NoticeToast toast(&parent);
    toast.showNotice(markup);
    UserInfoCard card;
    card.setAccount(markup, QString(), 1);
    BundleList bundles;
    QJsonArray list;
    list.append(QJsonObject{{QStringLiteral("name"), markup}});
    bundles.setBundles(list);
    VpnStatusCard status;
    // The markup is placed as a server title on a connected card, and as the busy message on a
    // second card.
    status.setState(VpnStatusCard::State{true, false, {}, {}, QJsonObject{{QStringLiteral("title"), markup}}});
    VpnStatusCard busy;
    busy.setState(VpnStatusCard::State{false, true, ConnectionStatus::Connecting, markup, {}});

    const std::pair<const char*, const QWidget*> shown[] = {
        {"message dialog", dialog.get()}, {"notice", &parent},      {"account card", &card},
        {"bundle list", &bundles},        {"server line", &status}, {"status message", &busy},
    };
    // found guards against a widget that simply drops the text. The markup must appear in at least
    // one label under each root, and every such label must be plain text.
    for (const auto& [where, root] : shown) {
        bool found = false;
        for (const QLabel* label : root->findChildren<QLabel*>()) {
            if (!label->text().contains(markup))
                continue;
            found = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << where;
        }
        EXPECT_TRUE(found) << where;
    }
}

// ---- home ----

class HomeTest : public ScreenTestFixture {
protected:
    void SetUp() override
    {
        ScreenTestFixture::SetUp();
        // Detaching first means no native channel left by another test reaches this screen. Each
        // test attaches its own scripted end when it needs one.
        VpnNativeCalls::detachChannel();
        setString("token", QStringLiteral("tk"));
        // Stamps the stored user data as updated just now, before any screen is built.
        awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
    }
    void TearDown() override
    {
        // The channel is detached before the fixture tears down its store and server.
        VpnNativeCalls::detachChannel();
        ScreenTestFixture::TearDown();
    }
    void storeRecord(const char* record) { setString("userData", QString::fromUtf8(record)); }

    // Polls until the screen reports an open dialog, then returns that dialog.
    static MessageDialog* waitForDialog(HomeScreen& screen)
    {
        waitUntil([&] { return screen.openDialog() != nullptr; });
        return screen.openDialog();
    }
};

TEST_F(HomeTest, ShowsTheStoredAccountAndStartsItsServices)
{
    // The shortened update check delay lets the single update check happen within the wait. The
    // statistics start once along with it.
    ShortTiming timing;
    storeRecord(kDemoRecord);
    HomeScreen screen(context);
    waitUntil([&] { return !screen.controller().isLoading_ && hooks.updateChecks == 1; });
    EXPECT_EQ(hooks.statisticsStarts, 1);
    EXPECT_NE(labelWithText(screen, QStringLiteral("欢迎, demo@tavonix.test")), nullptr);
    EXPECT_NE(labelWithText(screen, QStringLiteral("可用点数: 1200")), nullptr);
    EXPECT_NE(labelWithText(screen, QStringLiteral("就绪")), nullptr);
    EXPECT_NE(labelWithText(screen, QStringLiteral("有效期至: 2030-12-31")), nullptr);

    const HomeController& state = screen.controller();
    // A loop count of -1 makes Qt repeat the animation until it is stopped. The timers tick every
    // 10 s for the connection count and every hour, 3,600,000 ms, for the user data refresh.
    EXPECT_EQ(state.animation().duration(), 3000) << "1500 ms forward, 1500 ms back";
    EXPECT_EQ(state.animation().loopCount(), -1);
    EXPECT_EQ(state.animation().state(), QAbstractAnimation::Running);
    EXPECT_EQ(state.connectionCountTimer().interval(), 10000);
    EXPECT_EQ(state.userDataRefreshTimer().interval(), 3600000);

    for (QAbstractButton* button : screen.findChildren<QAbstractButton*>())
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->metaObject()->className();
}

TEST_F(HomeTest, RefusedConnectsOpenTheirDialogs)
{
    struct Case {
        const char* name;
        const char* record;
        bool credentials;
        const char* title;
        const char* content;
    };
    // The first case saves credentials so that only the empty bundle list can refuse. The second
    // uses the demo record, which has a bundle, so only the missing credentials can refuse.
    const Case cases[] = {
        {"no bundle", R"({"uid":1,"bundle":[]})", true, "无法连接", "您没有可用的流量包，无法启动VPN连接。"},
        {"no credentials", kDemoRecord, false, "VPN连接错误", "无法启动VPN：未找到保存的VPN凭据"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeRecord(c.record);
        // Removing the saved VPN username each pass keeps the first case's credentials out of the
        // second.
        awaitTask(store->remove(QStringLiteral("vpnUsername")));
        if (c.credentials)
            awaitTask(ApiService::saveVpnCredentials(QStringLiteral("u"), QStringLiteral("p")));
        HomeScreen screen(context);
        waitUntil([&] { return !screen.controller().isLoading_; });
        buttonNamed(screen, QStringLiteral("连接"))->click();
        MessageDialog* dialog = waitForDialog(screen);
        EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(dialog->content(), QString::fromUtf8(c.content));
        EXPECT_FALSE(screen.controller().isConnecting) << "busy ends before the dialog";
        EXPECT_NE(labelWithText(screen, QStringLiteral("就绪")), nullptr);
        // Confirming closes the dialog, and after settle the screen no longer reports it.
        buttonNamed(*dialog, QStringLiteral("确定"))->click();
        settle();
        EXPECT_EQ(screen.openDialog(), nullptr);
    }
}

TEST_F(HomeTest, ConnectShowsPreparingUntilTheFirstEvent)
{
    ShortTiming timing;
    VpnScriptedNative native;
    // The channel reports not connected, and startVpn answers false, so the start is refused.
    answerConnected(native, false);
    native.answerValue("startVpn", EncodableValue(false));
    VpnNativeCalls::attachChannel(native.appEnd);
    storeRecord(kDemoRecord);
    awaitTask(ApiService::saveVpnCredentials(QStringLiteral("u"), QStringLiteral("p")));

    HomeScreen screen(context);
    waitUntil([&] { return !screen.controller().isLoading_; });
    std::vector<QString> cardTexts;  // what the status card read after each change
    // Records the card's text after every change, so the order of states can be checked after the
    // fact.
    QObject::connect(&screen.controller(), &HomeController::changed, &screen, [&] {
        const HomeController& state = screen.controller();
        cardTexts.push_back(VpnStatusCard::getStatusText(state.isConnecting, state.isConnected, state.status));
    });
    buttonNamed(screen, QStringLiteral("连接"))->click();
    // Read straight after the click: the preparing text, its message and the disabled busy button
    // are all set before any event arrives from the channel.
    EXPECT_NE(labelWithText(screen, QStringLiteral("连接中...")), nullptr);
    EXPECT_NE(labelWithText(screen, QStringLiteral("准备连接...")), nullptr);
    EXPECT_FALSE(buttonNamed(screen, QStringLiteral("处理中"))->isEnabled());
    // The refused start ends as an error event: busy ends and the dialog names it.
    MessageDialog* dialog = waitForDialog(screen);
    EXPECT_TRUE(dialog->content().startsWith(QStringLiteral("VPN操作失败: "))) << dialog->content().toStdString();
    EXPECT_FALSE(screen.controller().isConnecting);
    ASSERT_GE(cardTexts.size(), 2u);
    // The first recorded change is the preparing text. The second is "选择服务器中", from the first
    // status event.
    EXPECT_EQ(cardTexts[0], QStringLiteral("连接中..."));
    EXPECT_EQ(cardTexts[1], QStringLiteral("选择服务器中")) << "the first event replaces the preparing text";
}

TEST_F(HomeTest, OtherErrorsNameTheFailure)
{
    storeRecord(kDemoRecord);
    HomeScreen screen(context);
    // Called directly, with no channel attached. The dialog title is "VPN连接错误" and the content is
    // the message behind the "VPN操作失败: " prefix.
    screen.controller().handleVpnError(QStringLiteral("连接失败"));
    MessageDialog* dialog = waitForDialog(screen);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("VPN连接错误"));
    EXPECT_EQ(dialog->content(), QStringLiteral("VPN操作失败: 连接失败"));
}

TEST_F(HomeTest, RefreshPressedTwiceSendsOneRequest)
{
    storeRecord(kDemoRecord);
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The answer blocks until released. The test body keeps running meanwhile, so the answer runs
    // away from the test's own event loop.
    answer("get_detail", [release] {
        while (!*release)
            std::this_thread::sleep_for(2ms);
        return std::make_pair(200, accepted(kDemoRecord));
    });
    HomeScreen screen(context);
    waitUntil([&] { return !screen.controller().isLoading_; });
    QAbstractButton* refresh = buttonNamed(screen, QStringLiteral("刷新数据"));
    // The first click disables the button at once. The second click, made before release, must add
    // no request.
    refresh->click();
    EXPECT_FALSE(refresh->isEnabled());
    refresh->click();
    *release = true;
    waitUntil([&] { return refresh->isEnabled(); });
    settle();
    // Exactly one get_detail in all, counting any the screen makes on its own. Along with it come
    // one forced update check and the visible "用户信息已更新" notice.
    EXPECT_EQ(requestsFor("get_detail"), 1);
    EXPECT_EQ(hooks.forcedUpdateChecks, 1);
    QLabel* notice = labelWithText(screen, QStringLiteral("用户信息已更新"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isHidden());
}

TEST_F(HomeTest, NoStoredRecordAndFailedRefreshKeepsLoading)
{
    // With no stored record, the screen asks for the details once and the fixture's answer gives
    // it nothing. It then stays loading and shows only the progress indicator, not the connect
    // button.
    HomeScreen screen(context);
    waitUntil([&] { return requestsFor("get_detail") == 1; });
    settle(100ms);
    EXPECT_TRUE(screen.controller().isLoading_);
    EXPECT_FALSE(buttonNamed(screen, QStringLiteral("连接"))->isVisibleTo(&screen)) << "only the progress indicator";
}

TEST_F(HomeTest, LogoutWhileConnectedStopsFirstThenShowsLogin)
{
    VpnScriptedNative native;
    // The flag starts true and is flipped by the stopVpn answer, so status queries made after the
    // stop report disconnected.
    auto connected = std::make_shared<bool>(true);
    answerConnected(native, connected);
    answerServerInUse(native);
    native.answerValue("getActiveConnectionCount", EncodableValue(2));
    native.answer("stopVpn", [connected](const auto&, auto& result) {
        *connected = false;
        result.success(EncodableValue(true));
    });
    VpnNativeCalls::attachChannel(native.appEnd);

    // Collects every status the VPN service publishes. subscription keeps the listener alive for
    // the whole test.
    std::vector<QString> events;
    auto subscription = VpnService::connectionStateStream().listen(
        [&](const VpnStatusEvent& event) { events.push_back(statusCode(event.status)); });
    std::vector<QString> eventsAtSwitch;
    // Takes a snapshot of the events seen at the moment the route changes. This shows that
    // "disconnecting" and "disconnected" both came before the move to "/login".
    class OrderNavigator : public Navigator {
    public:
        OrderNavigator(std::vector<QString>& seen, std::vector<QString>& copy) : seen_(seen), copy_(copy) {}
        void replaceWith(const QString& route) override
        {
            copy_ = seen_;
            copy_.push_back(QStringLiteral("→") + route);
        }

    private:
        std::vector<QString>& seen_;
        std::vector<QString>& copy_;
    } order(events, eventsAtSwitch);
    ScreenContext ordered{order, hooks, QPixmap()};

    storeRecord(kDemoRecord);
    HomeScreen screen(ordered);
    waitUntil([&] { return screen.controller().isConnected; });
    EXPECT_NE(labelWithText(screen, QStringLiteral("已启动")), nullptr);
    EXPECT_NE(labelWithText(screen, QStringLiteral("服务器: 未知服务器")), nullptr);
    // A connection that came up is remembered for the next start.
    setBool("reconnectAtStart", true);

    buttonNamed(screen, QStringLiteral("退出登录"))->click();
    waitUntil([&] { return !eventsAtSwitch.empty(); });
    // Logout sends one stopVpn and one logout request. The reconnect mark is stored as false.
    EXPECT_EQ(store->getBool(QStringLiteral("reconnectAtStart")), false) << "the next start must not reconnect unasked";
    EXPECT_EQ(eventsAtSwitch, (std::vector<QString>{QStringLiteral("disconnecting"), QStringLiteral("disconnected"),
                                                    QStringLiteral("→/login")}));
    EXPECT_EQ(native.count("stopVpn"), 1);
    EXPECT_EQ(requestsFor("logout"), 1);
}

// In the window's 600 pixels the first bundle card shows whole, down to its expiry line, without
// scrolling: while idle and while connected with the live traffic on the status card.
TEST_F(HomeTest, FirstBundleCardFitsTheWindow)
{
    VpnScriptedNative native;
    auto connected = std::make_shared<bool>(false);
    answerConnected(native, connected);
    answerServerInUse(native);
    native.answerValue("getActiveConnectionCount", EncodableValue(2));
    VpnNativeCalls::attachChannel(native.appEnd);
    storeRecord(kDemoRecord);

    // The idle pass runs first. The connected flag is set before each screen is built, so the
    // screen finds that state when it starts.
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "connected with live traffic" : "idle");
        *connected = live;
        HomeScreen screen(context);
        screen.resize(350, 600);
        screen.show();
        waitUntil([&] { return !screen.controller().isLoading_ && screen.controller().isConnected == live; });
        // Written directly and pushed out with changed(). 2048 B/s shows as 2.0 KB/s and 3 × 2^20
        // B/s as 3.0 MB/s.
        if (live)
            screen.controller().traffic = TrafficRate::Sample{1 << 20, 5LL << 30, 2048, 3 << 20};
        emit screen.controller().changed();
        settle(100ms);
        QLabel* expiry = labelWithText(screen, QStringLiteral("有效期至: 2030-12-31"));
        ASSERT_NE(expiry, nullptr);
        ASSERT_TRUE(expiry->isVisible());
        EXPECT_EQ(live, labelWithText(screen, QStringLiteral("↑ 2.0 KB/s  ↓ 3.0 MB/s")) != nullptr);
        // The expiry line's bottom edge, mapped into the screen, must be at most 600, the window
        // height, in both passes.
        EXPECT_LE(expiry->mapTo(&screen, expiry->rect().bottomLeft()).y(), 600);
    }
}

// The desktop has no proxy setting: the card's status stays "已启动" and the notice, longer than the
// status line could hold, gets a wrapped line of its own, all of it within the window's 350 pixels.
TEST_F(HomeTest, ProxyNoticeHasAWrappedLineOfItsOwnBelowTheStatus)
{
    VpnScriptedNative native;
    answerConnected(native, true);
    answerServerInUse(native);
    native.answerValue("getActiveConnectionCount", EncodableValue(2));
    VpnNativeCalls::attachChannel(native.appEnd);
    storeRecord(kDemoRecord);
    HomeScreen screen(context);
    screen.resize(350, 600);
    screen.show();
    waitUntil([&] { return !screen.controller().isLoading_ && screen.controller().isConnected; });

    const QString notice = SystemProxyGuard::kNoDesktopProxyText;
    // The notice is placed in serverInfo under the view's notice key, and changed() redraws the
    // card.
    screen.controller().serverInfo.insert(QLatin1String(ConnectionView::kNoticeKey), notice);
    emit screen.controller().changed();
    settle(100ms);

    QLabel* status = labelWithText(screen, QStringLiteral("已启动"));
    ASSERT_NE(status, nullptr) << "the status stays the headline";
    // The status text must fit its label's width on one line.
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->contentsRect().width());
    QLabel* line = labelWithText(screen, notice);
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->isVisible());
    EXPECT_TRUE(line->wordWrap());
    EXPECT_GT(line->y(), status->y()) << "below the status";
    const QRect room = line->contentsRect();
    // Measures the notice wrapped at the label's width with the label's alignment. The 10000 px
    // height only leaves room for every line.
    const QRect needed = line->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000),
                                                          int(line->alignment()) | Qt::TextWordWrap, notice);
    EXPECT_GT(needed.height(), line->fontMetrics().height()) << "at 350 pixels it takes more than one line";
    EXPECT_LE(needed.width(), room.width());
    EXPECT_LE(needed.height(), room.height()) << "every wrapped line has its room";
    // visibleRegion equal to the full rect means no ancestor clips any part of the label.
    EXPECT_EQ(line->visibleRegion(), QRegion(line->rect())) << "nothing of it is cut off by the card or the window";
}

// The header's server list: the catalogue's servers with their connect time from the real speed test
// (one answering on loopback, one refusing), the choice kept in the store and used by the next connect;
// "自动（最快）" goes back to the default.
TEST_F(HomeTest, ServerListMeasuresAndTheChoiceIsUsedToConnect)
{
    LoopbackServers servers;
    ASSERT_TRUE(servers.listening());
    // LoopbackServers supplies two entries. The first is backed by a listening socket on loopback
    // and the second refuses, which gives the measured and the failed rows.
    answer("", servers.catalogue("东京", "大阪"));
    VpnScriptedNative native;
    answerConnected(native, false);
    native.answerValue("startVpn", EncodableValue(false));
    VpnNativeCalls::attachChannel(native.appEnd);
    storeRecord(kDemoRecord);
    awaitTask(ApiService::saveVpnCredentials(QStringLiteral("u"), QStringLiteral("p")));

    HomeScreen screen(context);
    waitUntil([&] { return !screen.controller().isLoading_; });
    buttonNamed(screen, QStringLiteral("选择服务器"))->click();
    auto* list = screen.findChild<ServerListDialog*>();
    ASSERT_NE(list, nullptr);
    // Waits for all three rows, including the refusing server's "无法连接". The automatic row comes
    // first with "—".
    waitUntil([&] { return list->rows().size() == 3 && list->rows()[2].second == QStringLiteral("无法连接"); });
    const auto rows = list->rows();
    EXPECT_EQ(rows[0], (QPair<QString, QString>{"自动（最快）", "—"}));
    EXPECT_EQ(rows[1].first, QStringLiteral("东京"));
    EXPECT_TRUE(rows[1].second.endsWith(QStringLiteral(" ms"))) << rows[1].second.toStdString();
    EXPECT_EQ(rows[2].first, QStringLiteral("大阪"));

    // pick returns whether a row of that title exists. confirm is awaited so the store write has
    // finished before it is read.
    ASSERT_TRUE(list->pick(QStringLiteral("东京")));
    awaitTask(list->confirm());
    settle();
    EXPECT_EQ(store->getString(QStringLiteral("preferredServer")),
              QStringLiteral(R"({"host":"localhost","title":"东京"})"));
    EXPECT_NE(labelWithText(screen, QStringLiteral("已选服务器: 东京")), nullptr);

    buttonNamed(screen, QStringLiteral("连接"))->click();
    waitUntil([&] { return native.count("startVpn") == 1; });
    // The last native call is the startVpn, whose argument map must carry the chosen host
    // "localhost".
    const auto& start = std::get<EncodableMap>(native.calls().back().arguments());
    EXPECT_TRUE(start.at(EncodableValue("proxyHost")) == EncodableValue("localhost"));
    EXPECT_EQ(ServerCatalogue::selectedServer()->value("title"), QStringLiteral("东京"))
        << "what the statistics report";
    // startVpn answers false, so the connect ends in an error dialog. It is closed here before the
    // list is reopened.
    waitForDialog(screen)->close();
    settle();

    // Back to automatic: the key goes, the line is empty again.
    waitUntil([&] { return !screen.controller().isConnecting; });
    list = screen.openServerList();
    waitUntil([&] { return list->rows().size() == 3; });
    ASSERT_TRUE(list->pick(QStringLiteral("自动（最快）")));
    awaitTask(list->confirm());
    settle();
    // Picking automatic removes the key instead of storing an empty value, and the chosen-server
    // line disappears.
    EXPECT_EQ(store->getString(QStringLiteral("preferredServer")), std::nullopt);
    EXPECT_EQ(labelWithText(screen, QStringLiteral("已选服务器: 东京")), nullptr);
}

// The update dialog is as tall as its notes (no empty space under short ones) and scrolls past a bound.
TEST(UpdateDialogTest, SizedToItsNotesUpToABound)
{
    struct Case {
        const char* name;
        int noteLines;
        bool scrolls;
    };
    // One and four lines fit without scrolling. Eighty lines pass the bound and scroll.
    const Case cases[] = {{"one line", 1, false}, {"a few lines", 4, false}, {"a long list", 80, true}};
    QWidget window;
    window.resize(350, 600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList note;
        for (int line = 1; line <= c.noteLines; ++line)
            note << QStringLiteral("修复了第 %1 个问题").arg(line);
        UpdateService::showUpdateDialog(
            &window,
            {3, note.join(QLatin1Char('\n')), QStringLiteral("https://example.test/d"), QStringLiteral("2030-01-01")});
        settle();
        auto* dialog = window.findChild<QDialog*>();
        ASSERT_NE(dialog, nullptr);
        auto* scroll = dialog->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // The scroll area never exceeds 360 px. For short notes it is at most 4 px taller than its
        // content's hint.
        EXPECT_LE(scroll->height(), 360);
        EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, c.scrolls);
        if (!c.scrolls) {
            EXPECT_LE(scroll->height() - scroll->widget()->sizeHint().height(), 4) << "no empty space";
        }
        // The dialog is no taller than its hint plus 1 px.
        EXPECT_LE(dialog->height(), dialog->sizeHint().height() + 1);
        dialog->close();
        // Closing alone does not delete the dialog, and findChild on the next pass would find the
        // old one, so it is deleted here.
        delete dialog;
    }
}

// The manifest comes from the network: its texts are shown as they are, never as markup or links.
TEST(UpdateDialogTest, ManifestTextsArePlainText)
{
    QWidget window;
    window.resize(350, 600);
    const QString note = QStringLiteral("<b>修复</b> <a href=\"file:///etc/passwd\">点这里</a><img src=\"x\">");
    const QString date = QStringLiteral("<i>2030-01-01</i>");
    UpdateService::showUpdateDialog(&window, {3, note, QStringLiteral("https://example.test/d"), date});
    settle();
    auto* dialog = window.findChild<QDialog*>();
    ASSERT_NE(dialog, nullptr);
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    // Every label, not only those holding manifest text, must be plain text and must not open
    // links.
    for (const QLabel* label : labels) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        EXPECT_FALSE(label->openExternalLinks());
    }
    // Matches by endsWith, so a label may put its own text before the manifest value.
    const auto shows = [&](const QString& text) {
        return std::any_of(labels.begin(), labels.end(),
                           [&](const QLabel* label) { return label->text().endsWith(text); });
    };
    EXPECT_TRUE(shows(note));
    EXPECT_TRUE(shows(date));
    delete dialog;
}

// ---- application root ----

TEST(ScreenInfoTest, BlockForTheFixedWindow)
{
    tavonix::engine::plugins::ScreenMetrics metrics;
    metrics.logicalSize = QSizeF(350, 600);
    metrics.devicePixelRatio = 1.25;
    // A 350 × 600 logical size reads as portrait and not tablet-sized. The ratio 1.25 keeps both
    // decimals, and the status bar and bottom inset read as 0.0 dp.
    const QStringList expected{QStringLiteral("──── 屏幕信息 ────"),         QStringLiteral("设备类型: desktop"),
                               QStringLiteral("屏幕尺寸: 350.0 x 600.0 dp"), QStringLiteral("屏幕方向: 竖屏"),
                               QStringLiteral("设备像素比: 1.25"),           QStringLiteral("状态栏高度: 0.0 dp"),
                               QStringLiteral("底部安全区域: 0.0 dp"),       QStringLiteral("是否平板尺寸: false"),
                               QStringLiteral("是否TV设备: false"),          QStringLiteral("━━━━━━━━━━━━━━━━")};
    EXPECT_EQ(MyApp::screenInfoLines(DeviceType::desktop, metrics), expected);
    // decimalText keeps one decimal on whole numbers: 1.0 gives "1.0", not "1".
    EXPECT_EQ(MyApp::decimalText(1.0), QStringLiteral("1.0"));
    EXPECT_EQ(MyApp::decimalText(0.1), QStringLiteral("0.1"));
    // Widening to 800 × 600 turns the block to landscape and marks it as tablet-sized.
    metrics.logicalSize = QSizeF(800, 600);
    EXPECT_TRUE(MyApp::screenInfoLines(DeviceType::desktop, metrics).contains(QStringLiteral("是否平板尺寸: true")));
    EXPECT_TRUE(MyApp::screenInfoLines(DeviceType::desktop, metrics).contains(QStringLiteral("屏幕方向: 横屏")));
}

TEST(MyAppTest, EachMoveReplacesTheScreen)
{
    QWidget area;
    area.resize(350, 600);
    auto hooks = std::make_unique<RecordingHooks>();
    MyApp app(&area, std::move(hooks), QPixmap());
    ::testing::internal::CaptureStdout();
    app.start();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("设备类型: desktop\n平台: " TAVONIX_EXPECTED_PLATFORM "\n路由配置: 手机界面"), std::string::npos)
        << log;
    EXPECT_NE(log.find("屏幕尺寸: 350.0 x 600.0 dp"), std::string::npos) << log;
    EXPECT_EQ(app.currentRoute(), QStringLiteral("/"));
    // A QPointer becomes null when its widget is deleted, which lets the test see the splash go
    // after the switch.
    QPointer<QWidget> splash = app.currentScreen();
    EXPECT_NE(dynamic_cast<SplashScreen*>(splash.data()), nullptr);

    app.replaceWith(QStringLiteral("/login"));
    // settle lets a deferred deletion run before the pointer is checked.
    settle();
    EXPECT_TRUE(splash.isNull()) << "the screen left is gone, so there is no way back";
    EXPECT_NE(dynamic_cast<LoginScreen*>(app.currentScreen()), nullptr);
    int screens = 0;
    // Counts the widget children of the area. Exactly one means the new screen replaced the old
    // one rather than stacking on it.
    for (QObject* child : area.children())
        screens += dynamic_cast<QWidget*>(child) != nullptr;
    EXPECT_EQ(screens, 1);
    // After dispose, a route change no longer builds a screen.
    app.dispose();
    app.replaceWith(QStringLiteral("/home"));
    EXPECT_EQ(app.currentScreen(), nullptr);
}

}  // namespace

}  // namespace tavonix::app
