
// Renders the screens at the window's fixed size into PNG files, as a person sees them: the splash
// screen, the login screen after a refused sign-in, the home screen of a connected demo account (also
// with the live traffic on its status card and with a minute of it in the graph), the server list, the
// active connections and the update dialog over it, and the tray's menu.
// Usage: app_ui_screenshots OUTPUT_FOLDER
#include "tray_native_end.h"
#include "ui_test_support.h"
#include "vpn_scripted_native.h"

#include "app/connection/vpn_native_calls.h"
#include "app/connection/vpn_service.h"
#include "app/desktop/system_tray_manager.h"
#include "app/traffic/stats_method_channel.h"
#include "app/ui/connections_dialog.h"
#include "app/ui/home_screen.h"
#include "app/ui/login_screen.h"
#include "app/ui/server_list_dialog.h"
#include "app/ui/splash_screen.h"
#include "app/update/update_service.h"
#include "engine/linked_messenger.h"
#include "engine/method_channel.h"
#include "engine/plugins/qt_tray_icon.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cmath>

namespace tavonix::app {

using namespace testsupport;
using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;

namespace {

// Uses the last command-line argument, not the first, when any argument follows the program name;
// with none it falls back to the working directory, e.g. "app_ui_screenshots out" saves into
// "out".
QString outputFolder()
{
    const QStringList arguments = QApplication::arguments();
    return arguments.size() > 1 ? arguments.last() : QDir::currentPath();
}

// Adds two capture helpers and the logo pixmap to the scripted-service fixture; every capture is
// taken at 350×600 logical pixels.
class Screenshots : public ScreenTestFixture {
protected:
    // Resizes, shows, then pumps events for 300 ms so layout and queued updates land before the
    // grab. The assertion compares in device pixels, e.g. at a ratio of 2 the image must be
    // 700×1200. A failed save stops the test and prints the path.
    void shoot(QWidget& screen, const QString& name)
    {
        screen.resize(350, 600);
        screen.show();
        settle(std::chrono::milliseconds(300));
        const QImage image = screen.grab().toImage();
        ASSERT_EQ(image.size(), QSize(350, 600) * screen.devicePixelRatioF());
        const QString path = QDir(outputFolder()).filePath(name);
        ASSERT_TRUE(image.save(path)) << path.toStdString();
    }

    // A dialog as the user sees it: centred over the dimmed window.
    void shootWithDialog(QWidget& screen, QDialog& dialog, const QString& name)
    {
        screen.resize(350, 600);
        screen.show();
        settle(std::chrono::milliseconds(300));
        // The window and the dialog are grabbed separately and composited here; a black fill at
        // alpha 90 of 255 dims the whole window image before the dialog is drawn on it.
        QImage image = screen.grab().toImage();
        const QImage front = dialog.grab().toImage();
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(0, 0, 0, 90));
        // The dialog's grab is in device pixels, so dividing by its ratio gives the logical size
        // the centring uses, e.g. a 300×200 dialog lands at (25, 200).
        const QSize frontSize = front.size() / front.devicePixelRatio();
        painter.drawImage(QRect(QPoint((350 - frontSize.width()) / 2, (600 - frontSize.height()) / 2), frontSize),
                          front);
        painter.end();
        const QString path = QDir(outputFolder()).filePath(name);
        ASSERT_TRUE(image.save(path)) << path.toStdString();
    }

    // Loaded from a build-time path; the tests build their own ScreenContext with it, since the
    // fixture's own context carries an empty pixmap.
    QPixmap logo{QStringLiteral(TAVONIX_LOGO_PATH)};
};

// The native side's once-a-second totals, pushed through the real codec.
class StatisticsPush {
public:
    // Links the two messenger ends first, then attaches the stats channel to the app end; the
    // destructor detaches it so a later test can attach its own.
    StatisticsPush()
    {
        tavonix::engine::LinkedMessenger::link(appEnd_, nativeEnd_);
        StatsMethodChannel::attachChannel(appEnd_);
    }
    ~StatisticsPush() { StatsMethodChannel::detachChannel(); }
    // Sends onStatsUpdate from the native end with cumulative byte totals and a fixed active count
    // of 4; HomeWithLiveTraffic waits for a positive received rate only after its second push.
    void push(qint64 sent, qint64 received)
    {
        channel_.invokeMethod("onStatsUpdate",
                              EncodableMap{{EncodableValue("bytesSent"), EncodableValue(std::int64_t{sent})},
                                           {EncodableValue("bytesReceived"), EncodableValue(std::int64_t{received})},
                                           {EncodableValue("activeConnections"), EncodableValue(4)}});
    }

private:
    tavonix::engine::LinkedMessenger appEnd_;
    tavonix::engine::LinkedMessenger nativeEnd_;
    // Declared after nativeEnd_, so that messenger is already constructed when the channel binds
    // to it.
    tavonix::engine::MethodChannel channel_{nativeEnd_, StatsMethodChannel::kChannelName};
};

TEST_F(Screenshots, TheThreeScreens)
{
    // The folder is made first because shoot only saves into it; each screen below lives in its
    // own block, so it is destroyed before the next one is built.
    ASSERT_TRUE(QDir().mkpath(outputFolder()));
    ScreenContext withLogo{navigator, hooks, logo};
    {
        SplashScreen splash(withLogo);
        shoot(splash, QStringLiteral("splash.png"));
    }
    {
        // A stored token plus typed credentials; the login action has no scripted answer, so the
        // fixture's default refusal comes back and the shot shows the refused state once loading
        // ends.
        setString("token", QStringLiteral("tk"));
        LoginScreen login(withLogo);
        // Password-mode fields get one text and every other line edit the other.
        for (QLineEdit* field : login.findChildren<QLineEdit*>())
            field->setText(field->echoMode() == QLineEdit::Password ? QStringLiteral("secret")
                                                                    : QStringLiteral("demo"));
        // Found by accessible name; buttonNamed returns null when no button carries it.
        buttonNamed(login, QStringLiteral("登录"))->click();
        waitUntil([&] { return !login.controller().isLoading(); });
        shoot(login, QStringLiteral("login.png"));
    }
    {
        // The scripted native side reports a connection, a server in use and 3 active connections;
        // attaching its app end lets VpnNativeCalls reach it.
        VpnScriptedNative native;
        answerConnected(native, true);
        answerServerInUse(native);
        native.answerValue("getActiveConnectionCount", EncodableValue(3));
        VpnNativeCalls::attachChannel(native.appEnd);
        setString("userData", QString::fromUtf8(kDemoRecord));
        // A refresh time of now makes the stored demo record fresh, so the home screen shows it at
        // once.
        awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
        HomeScreen home(withLogo);
        waitUntil([&] { return home.controller().isConnected && !home.controller().isLoading_; });
        shoot(home, QStringLiteral("home.png"));
        // Detached before the next test attaches its own scripted native side.
        VpnNativeCalls::detachChannel();
    }
}

TEST_F(Screenshots, HomeWithLiveTraffic)
{
    ScreenContext withLogo{navigator, hooks, logo};
    VpnScriptedNative native;
    answerConnected(native, true);
    answerServerInUse(native);
    native.answerValue("getActiveConnectionCount", EncodableValue(4));
    VpnNativeCalls::attachChannel(native.appEnd);
    StatisticsPush statistics;
    setString("userData", QString::fromUtf8(kDemoRecord));
    awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
    HomeScreen home(withLogo);
    waitUntil([&] { return home.controller().isConnected && !home.controller().isLoading_; });
    constexpr qint64 kMiB = 1024 * 1024;
    // Traced: the first push is 38 MiB sent and 5 GiB received; the second adds 317,440 bytes sent
    // (310 KiB) and 6,291,456 bytes received (6 MiB).
    statistics.push(38 * kMiB, 5 * 1024 * kMiB);
    // Spaces the two pushes about a second apart.
    settle(std::chrono::milliseconds(1000));
    statistics.push(38 * kMiB + 310 * 1024, 5 * 1024 * kMiB + 6 * kMiB);
    // traffic is optional, so it is checked before its received rate is read.
    waitUntil([&] { return home.controller().traffic && home.controller().traffic->receivedPerSecond > 0; });
    shoot(home, QStringLiteral("home-connected-rates.png"));
    VpnNativeCalls::detachChannel();
}

TEST_F(Screenshots, ServerList)
{
    ScreenContext withLogo{navigator, hooks, logo};
    // Real sockets: one port that listens and one that is closed; the assertion below needs both.
    LoopbackServers servers;
    ASSERT_TRUE(servers.listening());
    // A request without an action parameter reads as the empty action in the fixture's handler, so
    // this scripts such requests to return the catalogue.
    answer("", servers.catalogue("亚洲东部 | 北美", "欧洲 | 非洲 | 中东"));
    VpnScriptedNative native;
    // Not connected here.
    answerConnected(native, false);
    VpnNativeCalls::attachChannel(native.appEnd);
    setString("userData", QString::fromUtf8(kDemoRecord));
    awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
    HomeScreen home(withLogo);
    waitUntil([&] { return !home.controller().isLoading_; });
    ServerListDialog* list = home.openServerList();
    // Waits for three rows with the third row's status equal to the quoted text, so the shot is
    // taken after that row's status has been filled in.
    waitUntil([&] { return list->rows().size() == 3 && list->rows()[2].second == QStringLiteral("无法连接"); });
    // Picks the answering server's title so the shot shows a selection.
    list->pick(QStringLiteral("亚洲东部 | 北美"));
    shootWithDialog(home, *list, QStringLiteral("server-list.png"));
    VpnNativeCalls::detachChannel();
}

TEST_F(Screenshots, UpdateDialog)
{
    ScreenContext withLogo{navigator, hooks, logo};
    VpnScriptedNative native;
    answerConnected(native, false);
    VpnNativeCalls::attachChannel(native.appEnd);
    setString("userData", QString::fromUtf8(kDemoRecord));
    awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
    HomeScreen home(withLogo);
    waitUntil([&] { return !home.controller().isLoading_; });
    // The home screen is the dialog's parent, which lets findChild below locate it.
    UpdateService::showUpdateDialog(
        &home, {3, QStringLiteral("· 新增实时流量显示\n· 可以手动选择服务器\n· 修复若干问题"),
                QStringLiteral("https://www.tavonix.example/download"), QStringLiteral("2030-01-15")});
    // Returns the first QDialog child of home, or null if none was made.
    auto* dialog = home.findChild<QDialog*>();
    ASSERT_NE(dialog, nullptr);
    shootWithDialog(home, *dialog, QStringLiteral("update-dialog.png"));
    VpnNativeCalls::detachChannel();
}

}  // namespace

namespace {

// A minute of browsing as the graph shows it: a download that swells and fades, small uploads beside it.
TrafficHistory minuteOfTraffic()
{
    // Yields 61 points, one per second from 0 to 60 ms·1000 apart. At second 0 the download term
    // is about 120e3 (the peak term is negligible) and the upload is 60e3·(1+sin 1) ≈ 110.5e3 plus
    // a 240e3 burst, ≈ 350.5e3. The download peaks near 1.6e6 at second 38; upload bursts fall on
    // seconds 0, 11, 22, 33, 44 and 55.
    TrafficHistory history;
    for (int second = 0; second <= 60; ++second) {
        const double download =
            1.6e6 * std::exp(-std::pow((second - 38) / 9.0, 2)) + 120e3 * (1 + std::sin(second / 2.3));
        const double upload = 60e3 * (1 + std::sin(second / 3.1 + 1)) + (second % 11 == 0 ? 240e3 : 0);
        // Upload is passed before download, matching the point's sent and received rates.
        history.add(second * 1000, upload, download);
    }
    return history;
}

TEST_F(Screenshots, HomeWithAMinuteOfTrafficInGlobalMode)
{
    ScreenContext withLogo{navigator, hooks, logo};
    VpnScriptedNative native;
    answerConnected(native, true);
    answerServerInUse(native);
    native.answerValue("getActiveConnectionCount", EncodableValue(4));
    VpnNativeCalls::attachChannel(native.appEnd);
    setString("userData", QString::fromUtf8(kDemoRecord));
    // Global mode is stored before the screen reads its settings; the wait below also requires
    // globalMode.
    setString("proxyMode", QStringLiteral("global"));
    awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
    HomeScreen home(withLogo);
    waitUntil(
        [&] { return home.controller().isConnected && !home.controller().isLoading_ && home.controller().globalMode; });
    const TrafficHistory history = minuteOfTraffic();
    // The last point, second 60, supplies the current rates.
    const TrafficHistory::Point& now = history.points().last();
    home.controller().trafficHistory = history;
    // Totals of 212 MiB and 3 GiB (3LL << 30 = 3,221,225,472 bytes) go ahead of the last point's
    // two rates.
    home.controller().traffic =
        TrafficRate::Sample{212 * 1024 * 1024, 3LL << 30, now.sentPerSecond, now.receivedPerSecond};
    // These fields were written directly, so the signal is emitted by hand for the screen to
    // redraw from them before the shot.
    emit home.controller().changed();
    shoot(home, QStringLiteral("home-traffic-graph.png"));
    VpnNativeCalls::detachChannel();
}

TEST_F(Screenshots, ActiveConnections)
{
    ScreenContext withLogo{navigator, hooks, logo};
    // One scripted end serves both channels; each answer names its channel before the colon.
    ScriptedNativeEnd native;
    answerConnected(native, true);
    native.answerValue("vpn:getActiveConnectionCount", EncodableValue(6));
    // Builds one connection entry in the map shape the stats channel answers with.
    const auto entry = [](int id, const char* target, std::int64_t sent, std::int64_t received, int age) {
        return EncodableValue(EncodableMap{{EncodableValue("id"), EncodableValue(id)},
                                           {EncodableValue("target"), EncodableValue(target)},
                                           {EncodableValue("bytesSent"), EncodableValue(sent)},
                                           {EncodableValue("bytesReceived"), EncodableValue(received)},
                                           {EncodableValue("ageSeconds"), EncodableValue(age)}});
    };
    native.answerValue(
        "stats:getConnections",
        EncodableValue(tavonix::engine::EncodableList{
            entry(11, "www.youtube.com:443", 2'400'000, 486'000'000, 412),
            entry(12, "github.com:443", 96'000, 3'900'000, 75), entry(14, "api.openai.com:443", 31'000, 220'000, 18),
            entry(15, "fonts.gstatic.com:443", 4'100, 88'000, 9), entry(16, "example.org:80", 620, 1'300, 2),
            entry(13, "update.googleapis.com:443", 1'900, 5'200, 3671)}));
    VpnNativeCalls::attachChannel(native.appEnd);
    // Both channels are attached to the same app end.
    StatsMethodChannel::attachChannel(native.appEnd);
    setString("userData", QString::fromUtf8(kDemoRecord));
    awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
    HomeScreen home(withLogo);
    waitUntil([&] { return home.controller().isConnected && !home.controller().isLoading_; });
    ConnectionsDialog* dialog = home.openConnections();
    // Waits until all six scripted entries are rows.
    waitUntil([&] { return dialog->rows().size() == 6; });
    dialog->select(QStringLiteral("github.com:443"));
    shootWithDialog(home, *dialog, QStringLiteral("connections.png"));
    // Detached in reverse order of attaching.
    StatsMethodChannel::detachChannel();
    VpnNativeCalls::detachChannel();
}

// The tray's menu while connected in global mode, as the Qt plug-in builds it from the module's entries.
TEST_F(Screenshots, TrayMenu)
{
    // Stored before the manager is made, so it reads global mode once initialized.
    setString("proxyMode", QStringLiteral("global"));
    std::vector<std::string> journal;
    // Records window calls into journal.
    FakeWindowManager window(journal);
    tavonix::engine::plugins::QtTrayIcon tray;
    QDir sourceRoot = QFileInfo(QStringLiteral(TAVONIX_LOGO_PATH)).dir();  // assets/images
    // Two levels above assets/images is the source root.
    sourceRoot.cd(QStringLiteral("../.."));
    // A private writable folder for the manager, removed with the test.
    QTemporaryDir temporary;
    SystemTrayManager manager({window, tray, sourceRoot, temporary.path(), [](int) {}});
    awaitTask(manager.initialize());
    // Connected, so the menu is built with the connected entries.
    manager.setVpnStatus(true);
    waitUntil([&] { return manager.proxyMode() == ProxyModeSetting::Mode::Global; });
    // Lets the plug-in finish rebuilding the menu after the mode change.
    settle(std::chrono::milliseconds(100));
    QMenu* menu = tray.nativeMenu();
    ASSERT_NE(menu, nullptr);
    // The menu is never shown, so its size is computed from its contents before the grab.
    menu->adjustSize();
    const QString path = QDir(outputFolder()).filePath(QStringLiteral("tray-menu.png"));
    ASSERT_TRUE(menu->grab().toImage().save(path)) << path.toStdString();
}

}  // namespace

}  // namespace tavonix::app
