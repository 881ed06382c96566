
// The tray and window behaviour: window set-up, the icon file, the menu and its rules, the actions of
// its entries (connect refusals, disconnect, quit with and without a connection) and the icon's events.
#include "app/connection/connection_memory.h"
#include "app/connection/proxy_mode_setting.h"
#include "app/connection/vpn_native_calls.h"
#include "app/connection/vpn_service.h"
#include "app/desktop/start_at_login.h"
#include "app/desktop/system_tray_manager.h"
#include "app/desktop/user_temp_folder.h"
#include "app/settings/settings_store.h"
#include "await_task.h"
#include "scripted_http_server.h"
#include "tavonix_version.h"
#include "tray_native_end.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <optional>

namespace tavonix::app {

namespace testsupport {
namespace {

using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;
using Mode = ProxyModeSetting::Mode;

// A missing or unreadable file gives an empty array, which is what the "no asset at all" case
// compares against.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are made first, so nested asset and icon paths can be written into an empty
// temporary folder.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Each test gets its own config home, a scripted catalogue server, the native end on the VPN
// channel, fake window and tray, an asset folder holding two marker icons, a temp folder and
// cleared settings. Native calls, window and tray operations and exits all land in one `journal`,
// so tests can check their order across all of them.
class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The start-at-login entry lands here (Linux); Windows tests run in a private Wine prefix.
        qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
        qputenv("TAVONIX_API_BASE", catalogueHost.baseUrl().toUtf8());
        catalogueHost.holdRequests();  // a connection started here stays in server choice
        VpnNativeCalls::attachChannel(native.appEnd);
        // Native calls go into the same journal the fake window and tray write to, which is how
        // the quit tests see hide, stop and destroy in order.
        native.onCall = [this](const std::string& key) { journal.push_back(key); };
        native.answerValue("vpn:stopVpn", true);
        answerConnected(native, false);
        // The contents are marker bytes rather than images; comparing the copied file to them
        // tells which asset was used.
        writeFile(assets.filePath("assets/images/windows/icon.ico"), "ICO-BYTES");
        writeFile(assets.filePath("assets/images/windows/icon.png"), "PNG-BYTES");
        store = awaitTask(SettingsStore::instance());
        for (const QString& key : SettingsStore::knownKeys())
            awaitTask(store->remove(key));
        // The collected status codes are how tests see a connection start ("selecting_server") or
        // a stop.
        subscription = VpnService::connectionStateStream().listen(
            [this](const VpnStatusEvent& event) { statuses.push_back(statusCode(event.status)); });
    }

    void TearDown() override
    {
        // The manager is destroyed first, while the channel and the subscription it may still use
        // are in place. The fakes are members declared before it, so they outlive it too.
        manager.reset();
        subscription.cancel();
        VpnNativeCalls::detachChannel();
    }

    // The manager gets the fakes, the asset root, the temp folder, an exit callback that records
    // the status and journals "exit", and a clipboard callback. Assigning `manager` destroys any
    // previous one.
    SystemTrayManager& createManager()
    {
        manager = std::make_unique<SystemTrayManager>(
            SystemTrayManager::Environment{window, tray, QDir(assets.path()), temp.path(),
                                           [this](int status) {
                                               journal.push_back("exit");
                                               exitStatus = status;
                                           },
                                           [this](const QString& text) { clipboard = text; }});
        return *manager;
    }

    // Clearing the journal after initialize leaves only what the test itself causes.
    SystemTrayManager& initializedManager()
    {
        SystemTrayManager& created = createManager();
        awaitTask(created.initialize());
        journal.clear();
        return created;
    }

    void storeAccount(const char* bundle, std::optional<QString> username, std::optional<QString> password)
    {
        // The bundle is spliced in as raw JSON: "[]" gives {"username":"alice","bundle":[]}. A
        // username or password left as nullopt stays absent, because the keys were removed
        // beforehand.
        awaitTask(store->setString("userData", QString::fromUtf8(R"({"username":"alice","bundle":)") + bundle + "}"));
        if (username)
            awaitTask(store->setString("vpnUsername", *username));
        if (password)
            awaitTask(store->setString("vpnPassword", *password));
    }

    bool journalHas(const std::string& entry) const { return std::count(journal.begin(), journal.end(), entry) > 0; }
    std::ptrdiff_t positionOf(const std::string& entry) const
    {
        return std::find(journal.begin(), journal.end(), entry) - journal.begin();
    }
    QString iconFile() const { return QDir(temp.path()).filePath("tavonix_temp/app_icon.ico"); }

    std::optional<bool> stored(const QString& key) const { return store->getBool(key); }
    const tavonix::engine::plugins::TrayMenuItem* menuItem(const QString& label) const
    {
        for (const auto& item : tray.menu)
            if (item.label == label)
                return &item;
        return nullptr;
    }

    QTemporaryDir configHome;
    ScriptedHttpServer catalogueHost;
    ScriptedNativeEnd native;
    // The journal must be declared before `window` and `tray`, which hold a reference to it from
    // construction.
    std::vector<std::string> journal;
    FakeWindowManager window{journal};
    FakeTrayIcon tray{journal};
    QTemporaryDir assets;
    QTemporaryDir temp;
    SettingsStore* store = nullptr;
    // Declared after every fake and the store pointer, so it is destroyed before them even without
    // TearDown.
    std::unique_ptr<SystemTrayManager> manager;
    std::optional<int> exitStatus;
    QString clipboard;
    std::vector<QString> statuses;
    VpnStatusStream::Subscription subscription;
};

TEST_F(TrayTest, InitializeFixesTheWindowThenSetsUpTheTrayOnce)
{
    SystemTrayManager& tray_ = createManager();
    awaitTask(tray_.initialize());

    const std::vector<std::string> expected{"window:ensureInitialized",
                                            "window:setResizable",
                                            "window:setPreventClose",
                                            "window:waitUntilReadyToShow",
                                            "window:show",
                                            "window:focus",
                                            "tray:setIcon"};
    // Window set-up runs to show and focus before the tray icon is set, and the icon is set once.
    EXPECT_EQ(journal, expected);
    EXPECT_FALSE(window.isResizable());
    EXPECT_TRUE(window.isPreventClose());
    ASSERT_TRUE(window.lastOptions.has_value());
    // Size, minimum and maximum are all 350×600, and resizing is off, so the window cannot change
    // size.
    EXPECT_EQ(window.lastOptions->size, QSize(350, 600));
    EXPECT_EQ(window.lastOptions->minimumSize, QSize(350, 600));
    EXPECT_EQ(window.lastOptions->maximumSize, QSize(350, 600));
    EXPECT_TRUE(window.lastOptions->center);
    EXPECT_EQ(window.lastOptions->title, QStringLiteral("Tavonix"));

    EXPECT_EQ(tray.title, QStringLiteral("Tavonix"));
    EXPECT_EQ(tray.iconPath, iconFile());
    EXPECT_EQ(fileBytes(iconFile()), QByteArray("ICO-BYTES"));
    EXPECT_EQ(tray.toolTip, QStringLiteral("Tavonix %1 - 点击打开").arg(QLatin1String(tavonix::version::kText)));
    // Twelve entries with three separators. While disconnected, only the second item after the
    // first separator (index 3) is disabled.
    const std::vector<std::pair<QString, bool>> menu{
        {"打开 Tavonix", true}, {"-", false},       {"连接", true},         {"断开连接", false},        {"-", false},
        {"PAC模式", true},      {"全局模式", true}, {"复制代理设置", true}, {"自动恢复系统代理", true}, {"-", false},
        {"开机自启", true},     {"退出", true}};
    EXPECT_EQ(tray.entries(), menu);
    EXPECT_TRUE(tray_.isInitialized());

    journal.clear();
    // A second initialize does nothing: no journal entries, and the menu is still built once.
    awaitTask(tray_.initialize());
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(tray.menuBuilds, 1);
}

TEST_F(TrayTest, IconFileComesFromTheIcoThenThePngAndIsNeverRewritten)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> existing;
        bool icoPresent;
        bool pngPresent;
        QByteArray expectedBytes;
        bool expectPath;
    };
    const std::vector<Case> cases{
        {"fresh copy of the ico", std::nullopt, true, true, "ICO-BYTES", true},
        {"existing file kept", QByteArray("OLD"), true, true, "OLD", true},
        {"png under the ico name", std::nullopt, false, true, "PNG-BYTES", true},
        {"no asset at all", std::nullopt, false, false, "", false},
    };
    for (const Case& c : cases) {
        // Assets removed by a case stay removed, so order matters. The png case removes the ico,
        // and the last case removes the png as well.
        QFile::remove(iconFile());
        if (c.existing)
            writeFile(iconFile(), *c.existing);
        if (!c.icoPresent)
            QFile::remove(assets.filePath("assets/images/windows/icon.ico"));
        if (!c.pngPresent)
            QFile::remove(assets.filePath("assets/images/windows/icon.png"));
        SystemTrayManager& created = createManager();
        const QString path = awaitTask(created.extractIconToTempDirectory());
        // An empty path means no icon file could be made; the existing-file case shows a present
        // file is kept as it is.
        EXPECT_EQ(path, c.expectPath ? iconFile() : QString()) << c.name;
        EXPECT_EQ(fileBytes(iconFile()), c.expectedBytes) << c.name;
    }
}

#ifndef Q_OS_WIN  // Windows keeps its temporary folder in the user's profile, which others cannot enter
// A folder only the user enters, and a link planted for the folder or the file is never followed:
// the icon then goes without a file rather than be written where the link points.
TEST_F(TrayTest, IconFolderIsTheUsersAloneAndLinksAreNeverFollowed)
{
    const QString folder = QDir(temp.path()).filePath("tavonix_temp");
    QTemporaryDir elsewhere;
    const QString linkTarget = elsewhere.filePath("app_icon.ico");
    // A symbolic link is removed as a link, so clearing never deletes the contents of the folder
    // it points to.
    const auto clear = [&] {
        if (QFileInfo(folder).isSymLink())
            QFile::remove(folder);
        else
            QDir(folder).removeRecursively();
    };
    constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool yieldsPath;
    };
    const Case cases[] = {
        {"new folder", [] {}, true},
        {"folder an earlier version left open",
         [&] {
             QDir().mkpath(folder);
             // The folder is opened to others, and the case still expects a path with the folder
             // back to owner-only.
             QFile::setPermissions(folder, kOwnerOnly | QFileDevice::ReadOther | QFileDevice::ExeOther);
         },
         true},
        {"folder is a link", [&] { ASSERT_TRUE(QFile::link(elsewhere.path(), folder)); }, false},
        {"file is a link",
         [&] {
             // The real folder is made owner-only, and then only the icon file inside it is a link
             // to the other folder.
             QDir().mkdir(folder, kOwnerOnly);
             ASSERT_TRUE(QFile::link(linkTarget, iconFile()));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        c.plant();
        ::testing::internal::CaptureStdout();
        // Stdout is captured and dropped, which keeps the manager's messages about refused links
        // out of the test output.
        const QString path = awaitTask(createManager().extractIconToTempDirectory());
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(path, c.yieldsPath ? iconFile() : QString());
        EXPECT_FALSE(QFile::exists(linkTarget)) << "written through a link";
        if (c.yieldsPath) {
            // The User bits depend on who runs the test, so they are masked off; what remains must
            // be exactly owner read, write and execute.
            EXPECT_EQ(QFile::permissions(folder)
                          & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                      kOwnerOnly);
            EXPECT_EQ(fileBytes(iconFile()), "ICO-BYTES");
        }
    }
}

TEST(UserTemporaryFolder, RuntimeFolderElseTheUsersCacheNeverTheSharedTmp)
{
    QTemporaryDir home;
    const QByteArray runtime = home.filePath("run").toLocal8Bit();
    QDir().mkpath(home.filePath("run"));
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_RUNTIME_DIR", runtime);
    // With XDG_RUNTIME_DIR set, its folder is used. Once it is unset, XDG_CACHE_HOME is used next.
    EXPECT_EQ(userTemporaryFolder(), home.filePath("run"));
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
    EXPECT_EQ(userTemporaryFolder(), home.filePath("cache"));
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("XDG_CACHE_HOME", savedCache);
}
#endif

TEST_F(TrayTest, MenuFollowsTheConnectionState)
{
    SystemTrayManager& created = initializedManager();
    created.setVpnStatus(true);
    // Index 2 is the connect entry and index 3 the disconnect entry. Being connected disables the
    // first and enables the second.
    EXPECT_EQ(tray.entries()[2], (std::pair<QString, bool>{"连接", false}));
    EXPECT_EQ(tray.entries()[3], (std::pair<QString, bool>{"断开连接", true}));
    created.setVpnStatus(false);
    EXPECT_EQ(tray.entries()[2], (std::pair<QString, bool>{"连接", true}));
    EXPECT_EQ(tray.entries()[3], (std::pair<QString, bool>{"断开连接", false}));
}

TEST_F(TrayTest, ConnectIsRefusedWithoutBundleOrCredentialsAndShowsTheWindow)
{
    struct Case {
        const char* name;
        const char* bundle;
        std::optional<QString> username;
        std::optional<QString> password;
    };
    const std::vector<Case> cases{
        {"empty bundle list", "[]", "alice", "secret"},
        {"user name without password", R"([{"id":1}])", "alice", std::nullopt},
        {"empty password", R"([{"id":1}])", "alice", ""},
        {"no credentials", R"([{"id":1}])", std::nullopt, std::nullopt},
    };
    SystemTrayManager& created = initializedManager();
    for (const Case& c : cases) {
        // Keys are cleared per case so that an optional left as nullopt is truly absent rather
        // than kept from the case before.
        for (const QString& key : SettingsStore::knownKeys())
            awaitTask(store->remove(key));
        storeAccount(c.bundle, c.username, c.password);
        journal.clear();
        awaitTask(created.toggleVpn());
        // A refused connect only shows and focuses the window; the checks below confirm no native
        // start and no status event.
        EXPECT_EQ(journal, (std::vector<std::string>{"window:show", "window:focus"})) << c.name;
    }
    EXPECT_EQ(native.count("vpn:startVpn"), 0);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(TrayTest, ConnectWithBundleAndCredentialsStartsTheController)
{
    storeAccount(R"([{"id":1}])", "alice", "secret");
    initializedManager();
    tray.pick("连接");
    // The catalogue server holds requests, so the connection stops at its first status and the
    // test needs no server list.
    EXPECT_TRUE(turnUntil([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses.front(), QStringLiteral("selecting_server"));
    EXPECT_FALSE(journalHas("window:show"));
}

TEST_F(TrayTest, DisconnectEntryStopsTheConnection)
{
    SystemTrayManager& created = initializedManager();
    created.setVpnStatus(true);
    tray.pick("断开连接");
    EXPECT_TRUE(turnUntil([&] { return native.count("vpn:stopVpn") == 1; }));
    EXPECT_TRUE(turnUntil([&] { return statuses.size() == 2; }));
    // stopVpn answers true, so the stream goes from disconnecting to disconnected.
    EXPECT_EQ(statuses, (std::vector<QString>{"disconnecting", "disconnected"}));
}

TEST_F(TrayTest, QuitWhileConnectedStopsBeforeTheWindowIsDestroyed)
{
    SystemTrayManager& created = initializedManager();
    created.setVpnStatus(true);
    tray.pick("退出");
    ASSERT_TRUE(turnUntil([&] { return exitStatus.has_value(); }));
    EXPECT_EQ(*exitStatus, 0);
    // The window is hidden at once, the stop goes out before the window is destroyed, and exit
    // comes last with status 0.
    EXPECT_EQ(journal, (std::vector<std::string>{"window:hide", "vpn:stopVpn", "window:destroy", "exit"}));
}

TEST_F(TrayTest, QuitWhileNotConnectedSendsNoStop)
{
    initializedManager();
    tray.pick("退出");
    ASSERT_TRUE(turnUntil([&] { return exitStatus.has_value(); }));
    EXPECT_EQ(journal, (std::vector<std::string>{"window:hide", "window:destroy", "exit"}));
    EXPECT_EQ(native.count("vpn:stopVpn"), 0);
}

// The live connection reaches the icon's tooltip, and notices become the desktop's notifications;
// before the tray exists (or when it could not be set up) neither goes anywhere.
TEST_F(TrayTest, TooltipSummarisesTheConnectionAndNoticesBecomeNotifications)
{
    SystemTrayManager& uninitialized = createManager();
    // Before initialize there is no tray, so the notice and the summary are dropped and no message
    // is recorded.
    uninitialized.notify(QStringLiteral("连接已断开"), QStringLiteral("早"));
    uninitialized.showConnectionSummary(QStringLiteral("早"));
    EXPECT_TRUE(tray.messages.empty());
    manager.reset();

    SystemTrayManager& ready = initializedManager();
    const QString idle = QStringLiteral("Tavonix %1 - 点击打开").arg(QLatin1String(tavonix::version::kText));
    EXPECT_EQ(tray.toolTip, idle);
    ready.showConnectionSummary(QStringLiteral("Tavonix - 已连接 · 东京\n↑ 1.0 KB/s  ↓ 2.0 MB/s"));
    EXPECT_EQ(tray.toolTip, QStringLiteral("Tavonix - 已连接 · 东京\n↑ 1.0 KB/s  ↓ 2.0 MB/s"));
    // An empty summary puts back the idle tooltip with the version text.
    ready.showConnectionSummary(QString());
    EXPECT_EQ(tray.toolTip, idle);

    ready.notify(QStringLiteral("已重新连接"), QStringLiteral("已连接到 东京"));
    EXPECT_EQ(tray.messages, (std::vector<std::pair<QString, QString>>{{"已重新连接", "已连接到 东京"}}));
}

TEST_F(TrayTest, IconEventsAndTheCloseButton)
{
    initializedManager();
    window.pressCloseButton();
    // Prevent-close is set, so the close button only hides the window.
    EXPECT_EQ(journal, (std::vector<std::string>{"window:hide"}));
    EXPECT_FALSE(window.isVisible());

    journal.clear();
    tray.pick("打开 Tavonix");
    // Picking the open entry and a click each show and focus the window. A right-click pops up the
    // menu, and a double-click adds nothing.
    tray.sendEvent("click");
    tray.sendEvent("right-click");
    tray.sendEvent("double-click");
    EXPECT_EQ(journal,
              (std::vector<std::string>{"window:show", "window:focus", "window:show", "window:focus", "tray:popUp"}));
}

// Without a notification area a hidden window could never be brought back, so closing it quits the
// way the tray's quit does (hide at once, stop, destroy, end through the program's teardown). The desktop is asked
// at each close: an area that goes away or comes back while the program runs counts from then on.
TEST_F(TrayTest, ClosingWithoutANotificationAreaQuits)
{
    struct Case {
        const char* name;
        bool available;
        bool connected;
        std::vector<std::string> journal;
    };
    const Case cases[] = {
        {"notification area present", true, false, {"window:hide"}},
        {"notification area present, connected", true, true, {"window:hide"}},
        {"notification area gone", false, false, {"window:hide", "window:destroy", "exit"}},
        {"notification area gone, connected", false, true, {"window:hide", "vpn:stopVpn", "window:destroy", "exit"}},
        {"notification area back", true, false, {"window:hide"}},
    };
    SystemTrayManager& created = initializedManager();
    for (const Case& c : cases) {
        journal.clear();
        exitStatus.reset();
        tray.available = c.available;
        // The connected flag decides whether quitting by close sends stopVpn.
        created.setVpnStatus(c.connected);
        ::testing::internal::CaptureStdout();
        window.pressCloseButton();
        // Quitting is asynchronous, so the loop is turned until the exit callback runs.
        if (!c.available) {
            EXPECT_TRUE(turnUntil([&] { return exitStatus.has_value(); })) << c.name;
        }
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(journal, c.journal) << c.name;
        EXPECT_EQ(exitStatus, c.available ? std::nullopt : std::optional<int>(0)) << c.name;
        const bool explained = log.find("桌面没有系统托盘，关闭窗口即退出程序") != std::string::npos;
        // The explaining line is printed only when there is no notification area.
        EXPECT_EQ(explained, !c.available) << c.name << "\n" << log;
    }
}

TEST_F(TrayTest, FailedTraySetUpLeavesClosingAbleToEndTheProgram)
{
    // setIcon throws, so tray set-up fails after the window steps have already run.
    tray.failSetIcon = true;
    SystemTrayManager& created = createManager();
    ::testing::internal::CaptureStdout();
    awaitTask(created.initialize());
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("初始化系统托盘图标失败: no notification area"), std::string::npos) << log;
    EXPECT_NE(log.find("错误堆栈: "), std::string::npos);
    EXPECT_FALSE(created.isInitialized());
    // Prevent-close ends up off and the window stays visible, so the user can still close the
    // window to end the program.
    EXPECT_FALSE(window.isPreventClose());
    EXPECT_TRUE(window.isVisible());
}

// Off until the user ticks it; ticking writes the system's entry and the setting, unticking removes
// both; a program started later finds the setting and shows the tick.
TEST_F(TrayTest, StartAtLoginEntryTicksTheSystemEntryAndTheSetting)
{
    // The test binary's own path is used, and any leftover registration is removed so the entry
    // starts unticked.
    const StartAtLogin systemEntry(QCoreApplication::applicationFilePath());
    ASSERT_TRUE(systemEntry.setRegistered(false));
    initializedManager();
    ASSERT_NE(menuItem("开机自启"), nullptr);
    EXPECT_TRUE(menuItem("开机自启")->checkable);
    EXPECT_FALSE(menuItem("开机自启")->checked);

    for (const bool wanted : {true, false}) {
        tray.pick("开机自启");
        ASSERT_TRUE(turnUntil([&] { return manager->startsAtLogin() == wanted; })) << wanted;
        EXPECT_TRUE(turnUntil([&] { return menuItem("开机自启")->checked == wanted; })) << wanted;
        EXPECT_EQ(systemEntry.isRegistered(), wanted);
        EXPECT_EQ(stored("startAtLogin"), wanted);
        if (wanted) {  // a later start finds the setting
            // A new manager reads "startAtLogin" from the store and shows the tick again.
            manager.reset();
            initializedManager();
            EXPECT_TRUE(turnUntil([&] { return manager->startsAtLogin(); }));
            EXPECT_TRUE(turnUntil([&] { return menuItem("开机自启")->checked; }));
        }
    }
}

// Off until the user ticks it; the tick is kept as "proxyGuard", which the connection reads when another
// program changes its system proxy, and a later start shows it again.
TEST_F(TrayTest, ProxyGuardEntryKeepsTheSetting)
{
    initializedManager();
    ASSERT_NE(menuItem("自动恢复系统代理"), nullptr);
    EXPECT_TRUE(menuItem("自动恢复系统代理")->checkable);
    EXPECT_FALSE(menuItem("自动恢复系统代理")->checked);

    for (const bool wanted : {true, false}) {
        tray.pick("自动恢复系统代理");
        ASSERT_TRUE(turnUntil([&] { return manager->restoresProxyByItself() == wanted; })) << wanted;
        EXPECT_TRUE(turnUntil([&] { return menuItem("自动恢复系统代理")->checked == wanted; })) << wanted;
        // The tick is stored under "proxyGuard" each way.
        EXPECT_EQ(stored("proxyGuard"), wanted);
        if (wanted) {
            manager.reset();
            initializedManager();
            EXPECT_TRUE(turnUntil([&] { return menuItem("自动恢复系统代理")->checked; }));
        }
    }
}

// "PAC模式" and "全局模式" are one choice. Picking the other one has the native side apply it and keeps
// it; a refusal leaves the mode as it was; a change made on the home screen reaches the menu too.
TEST_F(TrayTest, ProxyModeEntriesChooseThroughTheNativeSide)
{
    // Shared so the answer lambda sees later changes to `accept` without the answer being
    // registered again.
    auto accept = std::make_shared<bool>(true);
    native.answer("vpn:setProxyMode", [accept](tavonix::engine::MethodResult& result) { result.success(*accept); });
    SystemTrayManager& created = initializedManager();
    const auto checkedMode = [this] {
        return std::make_pair(menuItem("PAC模式")->checked, menuItem("全局模式")->checked);
    };
    ASSERT_NE(menuItem("PAC模式"), nullptr);
    ASSERT_NE(menuItem("全局模式"), nullptr);
    // Both entries carry the same non-zero radio group, which makes them one choice in the menu.
    EXPECT_NE(menuItem("PAC模式")->radioGroup, 0);
    EXPECT_EQ(menuItem("全局模式")->radioGroup, menuItem("PAC模式")->radioGroup);
    EXPECT_EQ(checkedMode(), std::make_pair(true, false));

    ::testing::internal::CaptureStdout();
    tray.pick("全局模式");
    ASSERT_TRUE(turnUntil([&] { return checkedMode() == std::make_pair(false, true); }));
    EXPECT_EQ(created.proxyMode(), Mode::Global);
    EXPECT_EQ(store->getString(QStringLiteral("proxyMode")), QStringLiteral("global"));
    // The native side receives the mode as a map {"proxyMode": "global"}.
    EXPECT_TRUE(native.arguments.back()
                == EncodableValue(EncodableMap{{EncodableValue("proxyMode"), EncodableValue("global")}}));
    // Picking the mode already chosen sends nothing; the count of native calls stays at 1.
    tray.pick("全局模式");  // the chosen one again: nothing to ask
    turnFor(50ms);
    EXPECT_EQ(native.count("vpn:setProxyMode"), 1);

    *accept = false;
    const int builds = tray.menuBuilds;
    tray.pick("PAC模式");
    // A refusal still rebuilds the menu, and the rebuilt menu keeps global checked. Waiting for
    // the rebuild is what shows the refusal has been handled.
    ASSERT_TRUE(turnUntil([&] { return tray.menuBuilds > builds; }));
    EXPECT_EQ(native.count("vpn:setProxyMode"), 2);
    EXPECT_EQ(checkedMode(), std::make_pair(false, true));
    EXPECT_EQ(store->getString(QStringLiteral("proxyMode")), QStringLiteral("global"));

    *accept = true;
    // A change made through ProxyModeSetting, not through the tray, also updates the menu's
    // checks.
    EXPECT_TRUE(awaitTask(ProxyModeSetting::instance().change(Mode::Pac)));
    EXPECT_TRUE(turnUntil([&] { return checkedMode() == std::make_pair(true, false); }));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("已切换到全局模式\n"), std::string::npos) << log;
    EXPECT_NE(log.find("切换代理模式失败\n"), std::string::npos) << log;
    EXPECT_NE(log.find("已切换到PAC模式\n"), std::string::npos) << log;

    // A later start shows what the store holds.
    awaitTask(store->setString(QStringLiteral("proxyMode"), QStringLiteral("global")));
    manager.reset();
    initializedManager();
    // A new manager shows the mode held in the store.
    EXPECT_TRUE(turnUntil([&] { return checkedMode() == std::make_pair(false, true); }));
}

// What a terminal needs to go through the local proxy, in this system's shell.
TEST_F(TrayTest, CopyProxySettingsPutsTheTerminalLinesOnTheClipboard)
{
    // The expected text depends on TAVONIX_EXPECTED_PLATFORM: PowerShell variable assignments on
    // Windows, otherwise one export line for http, https and socks.
    const QString expected =
        QStringLiteral(TAVONIX_EXPECTED_PLATFORM) == QStringLiteral("windows")
            ? QStringLiteral(R"($env:HTTP_PROXY="http://127.0.0.1:20888"; $env:HTTPS_PROXY="http://127.0.0.1:20888")")
            : QStringLiteral("export http_proxy=http://127.0.0.1:20888 https_proxy=http://127.0.0.1:20888 "
                             "all_proxy=socks5h://127.0.0.1:20888");
    initializedManager();
    tray.pick("复制代理设置");
    EXPECT_EQ(clipboard, expected);
    // Copying also shows exactly one notification telling where to paste.
    ASSERT_EQ(tray.messages.size(), 1u);
    EXPECT_EQ(tray.messages.front().second, QStringLiteral("终端代理设置已复制，粘贴到终端即可使用"));
}

// Whether the next start connects again: what the connection was when the user quit, forgotten
// when the user disconnects.
TEST_F(TrayTest, QuitAndDisconnectDecideWhetherTheNextStartReconnects)
{
    struct Case {
        const char* name;
        bool connected;
        const char* entry;
        bool reconnect;
    };
    const Case cases[] = {
        {"quit while connected", true, "退出", true},
        {"quit while not connected", false, "退出", false},
        {"disconnect from the tray", true, "断开连接", false},
    };
    SystemTrayManager& created = initializedManager();
    for (const Case& c : cases) {
        // The opposite value is stored first, so the wait below passes only once the picked entry
        // has written the expected one.
        awaitTask(store->setBool("reconnectAtStart", !c.reconnect));
        exitStatus.reset();
        const int stopsBefore = native.count("vpn:stopVpn");
        created.setVpnStatus(c.connected);
        tray.pick(c.entry);
        ASSERT_TRUE(turnUntil([&] { return stored("reconnectAtStart") == c.reconnect; })) << c.name;
        // stopVpn is sent only in the connected cases.
        EXPECT_TRUE(turnUntil([&] { return native.count("vpn:stopVpn") == stopsBefore + (c.connected ? 1 : 0); }))
            << c.name;
    }
}

TEST_F(TrayTest, ReconnectAtStartConnectsOnlyWhenRememberedAndAllowed)
{
    struct Case {
        const char* name;
        bool remembered;
        const char* bundle;
        bool starts;
    };
    const Case cases[] = {
        {"not connected at the last end", false, R"([{"id":1}])", false},
        {"connected, but no bundle left", true, "[]", false},
        {"connected at the last end", true, R"([{"id":1}])", true},
    };
    for (const Case& c : cases) {
        for (const QString& key : SettingsStore::knownKeys())
            awaitTask(store->remove(key));
        storeAccount(c.bundle, "alice", "secret");
        awaitTask(store->setBool("reconnectAtStart", c.remembered));
        statuses.clear();
        // A connection starts only when the flag is remembered and the stored bundle list is not
        // empty.
        awaitTask(ConnectionMemory::reconnectIfRemembered());
        if (c.starts) {
            ASSERT_TRUE(turnUntil([&] { return !statuses.empty(); })) << c.name;
            EXPECT_EQ(statuses.front(), QStringLiteral("selecting_server")) << c.name;
        } else {
            EXPECT_TRUE(statuses.empty()) << c.name;
        }
    }
}

}  // namespace
}  // namespace testsupport

}  // namespace tavonix::app
