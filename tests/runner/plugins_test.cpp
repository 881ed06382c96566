// The plug-ins' operations reach the real Qt window, menu and link stream.
#include "engine/plugins/qt_deep_links.h"
#include "engine/plugins/qt_screen_info.h"
#include "engine/plugins/qt_tray_icon.h"
#include "engine/plugins/qt_url_launcher.h"
#include "engine/plugins/qt_window_manager.h"
#include "event_loop_watchdog.h"
#include "runner/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>

#include <stdexcept>

using namespace tavonix::engine::plugins;
using tavonix::runner::MainWindow;

namespace {

// Records each window event name the manager passes on and counts close notifications, so a test
// can compare them with what the window did.
struct RecordingWindowListener : WindowListener {
    QStringList events;
    int closes = 0;
    void onWindowEvent(const QString& name) override { events << name; }
    void onWindowClose() override { ++closes; }
};

// Keeps the names the tray reports for activations in order; the test below expects "click" for a
// trigger and "right-click" for a context request.
struct RecordingTrayListener : TrayIconListener {
    QStringList events;
    void onTrayIconEvent(const QString& name) override { events << name; }
};

// Each test gets a freshly created main window, the window manager over it, and the recording
// listener already attached.
class WindowPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first test checks exactly this title, the position 10,10 and the size 350×530, so
        // the values here and there must agree.
        ASSERT_TRUE(window.createWindow(QStringLiteral("Tavonix"), {10, 10}, {350, 530}));
        // Several tests below close this window while the process goes on running further tests.
        window.setQuitOnClose(false);
        manager.addListener(&listener);
    }

    MainWindow window;
    // Members are built in declaration order and destroyed in reverse, so the window exists before
    // the manager is given its address and outlives it.
    QtWindowManager manager{&window};
    RecordingWindowListener listener;
};

TEST_F(WindowPluginTest, CreatedWindowHasFixedSizeAndNoMaximiseButton)
{
    EXPECT_EQ(window.size(), QSize(350, 530));
    EXPECT_EQ(window.pos(), QPoint(10, 10));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tavonix"));
    // A freshly created window is fixed-size, which is also why it has no maximise button.
    EXPECT_FALSE(manager.isResizable());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(WindowPluginTest, ReadyToShowAppliesOptionsAndResizableFollowsTheSetting)
{
    WindowOptions options;
    options.size = QSize(350, 600);
    options.minimumSize = QSize(350, 600);
    options.maximumSize = QSize(350, 600);
    options.center = true;
    options.title = QStringLiteral("Tavonix");
    // The watchdog returns false if the task has not finished within ten seconds, so the assertion
    // fails instead of the test hanging.
    ASSERT_TRUE(awaitWithWatchdog(manager.waitUntilReadyToShow(options)));
    EXPECT_EQ(window.size(), QSize(350, 600));
    EXPECT_FALSE(manager.isResizable());
    EXPECT_FALSE(window.isVisible()) << "ready-to-show must not show the window by itself";

    manager.setResizable(true);
    EXPECT_TRUE(manager.isResizable());
    window.resize(400, 700);
    EXPECT_EQ(window.size(), QSize(400, 700));
    // Turning resizing off pins minimum and maximum to the current size: 400×700 after the resize
    // above, not the 350×600 from the options.
    manager.setResizable(false);
    EXPECT_EQ(window.minimumSize(), QSize(400, 700));
    EXPECT_EQ(window.maximumSize(), QSize(400, 700));
}

TEST_F(WindowPluginTest, PreventCloseKeepsTheWindowAndRaisesCloseEvent)
{
    manager.show();
    ASSERT_TRUE(window.isVisible());
    // With prevent-close on, close() returns false and the window stays visible, but the listener
    // still hears one close request.
    manager.setPreventClose(true);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(listener.closes, 1);

    // destroy closes for good, whatever prevent-close says, and raises no "close" event.
    ASSERT_TRUE(awaitWithWatchdog(manager.destroy()));
    EXPECT_FALSE(window.isVisible());
    // The count is still 1 from the refused close above, which shows that destroy raised no close
    // event of its own.
    EXPECT_EQ(listener.closes, 1);
}

TEST_F(WindowPluginTest, CloseWithoutPreventCloseClosesTheWindow)
{
    manager.show();
    // Without prevent-close the window really closes, and the listener is told once.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(listener.closes, 1);
}

TEST_F(WindowPluginTest, HideShowAndFocusReachTheWindow)
{
    manager.show();
    manager.focus();
    EXPECT_TRUE(manager.isVisible());
    manager.hide();
    EXPECT_FALSE(window.isVisible());
    // Minimising first means show() must also restore the window, not merely make it visible.
    window.showMinimized();
    manager.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(listener.events.contains(QStringLiteral("show")));
    EXPECT_TRUE(listener.events.contains(QStringLiteral("hide")));

    manager.removeListener(&listener);
    // Events are counted before the next hide so the comparison shows that a removed listener
    // receives nothing more.
    const qsizetype seen = listener.events.size();
    manager.hide();
    EXPECT_EQ(listener.events.size(), seen);
}

TEST(ScreenInfoPlugin, ReportsContentSizeAndItsChanges)
{
    QWidget content;
    content.resize(350, 530);
    // Metrics come from the given widget: its 350×530 is the logical size, and the top inset is 0.
    QtScreenInfo info(&content);
    EXPECT_EQ(info.metrics().logicalSize, QSizeF(350, 530));
    EXPECT_EQ(info.metrics().topInset, 0.0);

    std::vector<ScreenMetrics> reported;
    StreamSubscription subscription = info.subscribe([&](const ScreenMetrics& m) { reported.push_back(m); });
    content.resize(350, 600);
    content.show();
    // Size changes arrive through the event loop, so the test spins it until the first report
    // comes or the watchdog limit passes.
    ASSERT_TRUE(runEventLoopUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported.back().logicalSize, QSizeF(350, 600));

    subscription.cancel();
    // After cancelling, a resize to 300×300 with events processed must leave the last report at
    // 350×600.
    content.resize(300, 300);
    QApplication::processEvents();
    EXPECT_EQ(reported.back().logicalSize, QSizeF(350, 600));
}

TEST(DeepLinksPlugin, InitialLinkIsTheFirstTavonixArgument)
{
    struct Case {
        QStringList arguments;
        QString expected;
    };
    // Only the tavonix scheme counts and the first such argument wins; an https address with the
    // same host and path gives no link.
    const Case cases[] = {
        {{}, {}},
        {{QStringLiteral("--verbose")}, {}},
        {{QStringLiteral("x"), QStringLiteral("tavonix://auth/callback?code=1"), QStringLiteral("tavonix://other")},
         QStringLiteral("tavonix://auth/callback?code=1")},
        {{QStringLiteral("https://auth/callback")}, {}},
    };
    for (const Case& c : cases) {
        QtDeepLinks links(c.arguments);
        // The result is nested: an empty outer optional means the watchdog expired, an empty inner
        // one means there is no initial link.
        const auto initial = awaitWithWatchdog(links.initialLink());
        ASSERT_TRUE(initial.has_value()) << "watchdog";
        EXPECT_EQ(initial->has_value() ? (*initial)->toString() : QString(), c.expected)
            << c.arguments.join(' ').toStdString();
    }
}

TEST(DeepLinksPlugin, StreamDeliversLinksAndReportsUnparsableOnes)
{
    QtDeepLinks links({});
    QList<QUrl> received;
    QStringList errors;
    StreamSubscription subscription =
        links.subscribe([&](const QUrl& url) { received << url; }, [&](const QString& e) { errors << e; });

    links.deliver(QStringLiteral("tavonix://auth/callback?state=a"));
    // The space and the "%zz" escape make this address unparsable, so it reaches the error
    // callback and not the link callback: one link, one error.
    links.deliver(QStringLiteral("tavonix://auth/call back%zz"));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].host(), QStringLiteral("auth"));
    EXPECT_EQ(received[0].path(), QStringLiteral("/callback"));
    EXPECT_EQ(errors.size(), 1);

    subscription.cancel();
    links.deliver(QStringLiteral("tavonix://auth/callback"));
    EXPECT_EQ(received.size(), 1);
}

TEST(UrlLauncherPlugin, OpensOnlyWebAddresses)
{
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://accounts.example/login?x=1", true},
        {"http://www.example/download", true},
        {"file:///etc/passwd", false},
        {"tavonix://auth/callback", false},
        {"javascript:alert(1)", false},
        {"https://", false},
    };
    for (const Case& c : cases) {
        QList<QUrl> handed;
        // The launcher is given the function that does the opening; here it records the address
        // and reports success.
        QtUrlLauncher launcher([&](const QUrl& url) {
            handed << url;
            return true;
        });
        const auto result = awaitWithWatchdog(launcher.launchUrl(QUrl(QString::fromLatin1(c.url))));
        ASSERT_TRUE(result.has_value()) << "watchdog";
        EXPECT_EQ(*result, c.opened) << c.url;
        EXPECT_EQ(handed.size(), c.opened ? 1 : 0) << c.url;
    }
    // When the opening function reports failure, launchUrl yields false even for a valid https
    // address.
    QtUrlLauncher refusing([](const QUrl&) { return false; });
    EXPECT_EQ(awaitWithWatchdog(refusing.launchUrl(QUrl(QStringLiteral("https://example.org")))),
              std::optional<bool>(false));
}

TEST(TrayIconPlugin, BuildsTheMenuAndNamesIconEvents)
{
    QtTrayIcon tray;
    ASSERT_TRUE(awaitWithWatchdog(tray.setIcon(QStringLiteral("Tavonix"), QStringLiteral(TAVONIX_TEST_ICON_ICO))));
    ASSERT_TRUE(awaitWithWatchdog(tray.setToolTip(QStringLiteral("Tavonix - 点击打开"))));
    EXPECT_EQ(tray.nativeIcon().toolTip(), QStringLiteral("Tavonix - 点击打开"));
    EXPECT_FALSE(tray.nativeIcon().icon().isNull());

    int opened = 0;
    // entry takes a label, an enabled flag and an action; the separator becomes an action of its
    // own, hence three actions, with the third disabled.
    TrayMenu menu{TrayMenuItem::entry(QStringLiteral("打开 Tavonix"), true, [&] { ++opened; }),
                  TrayMenuItem::separator(), TrayMenuItem::entry(QStringLiteral("连接"), false, [] {})};
    ASSERT_TRUE(awaitWithWatchdog(tray.setContextMenu(std::move(menu))));
    const QList<QAction*> actions = tray.nativeMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("打开 Tavonix"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[2]->isEnabled());
    actions[0]->trigger();
    EXPECT_EQ(opened, 1);

    RecordingTrayListener listener;
    tray.addListener(&listener);
    // Emitting the native signal directly acts like the user: Trigger becomes "click" and Context
    // becomes "right-click".
    emit tray.nativeIcon().activated(QSystemTrayIcon::Trigger);
    emit tray.nativeIcon().activated(QSystemTrayIcon::Context);
    EXPECT_EQ(listener.events, QStringList({QStringLiteral("click"), QStringLiteral("right-click")}));
    // The listener, declared after the tray, is destroyed before it, so it is removed first.
    tray.removeListener(&listener);
}

// Radio entries of one group exclude each other in the native menu; another group and plain check
// entries stay apart.
TEST(TrayIconPlugin, RadioEntriesOfAGroupExcludeEachOther)
{
    QtTrayIcon tray;
    std::vector<QString> picked;
    // Each action appends its label; picked is captured by reference, and the label pointer is
    // copied but points at a string literal.
    const auto pick = [&picked](const char* label) {
        return [&picked, label] { picked.push_back(QString::fromUtf8(label)); };
    };
    // radioEntry takes a label, checked state, group number and action: group 1 holds two entries,
    // group 2 one, and the check entry has no group.
    TrayMenu menu{TrayMenuItem::radioEntry(QStringLiteral("PAC模式"), true, 1, pick("PAC模式")),
                  TrayMenuItem::radioEntry(QStringLiteral("全局模式"), false, 1, pick("全局模式")),
                  TrayMenuItem::radioEntry(QStringLiteral("其他"), true, 2, pick("其他")),
                  TrayMenuItem::checkEntry(QStringLiteral("开机自启"), true, pick("开机自启"))};
    ASSERT_TRUE(awaitWithWatchdog(tray.setContextMenu(std::move(menu))));
    const QList<QAction*> actions = tray.nativeMenu()->actions();
    ASSERT_EQ(actions.size(), 4);
    ASSERT_NE(actions[0]->actionGroup(), nullptr);
    EXPECT_EQ(actions[0]->actionGroup(), actions[1]->actionGroup());
    EXPECT_NE(actions[2]->actionGroup(), actions[0]->actionGroup());
    EXPECT_EQ(actions[3]->actionGroup(), nullptr);

    // Triggering 全局模式 runs only its action and unchecks PAC模式 in the same group, while group 2's
    // entry and the check entry keep their state.
    actions[1]->trigger();
    EXPECT_EQ(picked, std::vector<QString>{QStringLiteral("全局模式")});
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[2]->isChecked());
    EXPECT_TRUE(actions[3]->isChecked());
}

TEST(TrayIconPlugin, UnreadableIconFileFails)
{
    QtTrayIcon tray;
    bool failed = false;
    // setIcon reports an unreadable file by throwing std::runtime_error from the awaited task;
    // catching it inside the coroutine lets the watchdog still see it finish.
    auto attempt = [&]() -> QCoro::Task<> {
        try {
            co_await tray.setIcon(QStringLiteral("Tavonix"), QStringLiteral("/nonexistent/icon.ico"));
        } catch (const std::runtime_error&) {
            failed = true;
        }
    };
    ASSERT_TRUE(awaitWithWatchdog(attempt()));
    EXPECT_TRUE(failed);
    // An empty path is not an error: the call completes within the limit.
    EXPECT_TRUE(awaitWithWatchdog(tray.setIcon(QStringLiteral("Tavonix"), QString())));
}

}  // namespace
