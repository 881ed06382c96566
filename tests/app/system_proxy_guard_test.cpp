/*
 * Runs SystemProxyGuard against hooks supplied by ScriptedSystemProxy, with the process-wide poll
 * period cut to 20 ms. The fake counts reads and restores, keeps the last card text and restore
 * offer, and collects tray notices. Tests wait on the read counter rather than on wall time, so
 * each check follows a known number of polls. They cover: a change told once and written back by
 * the button, the cap on automatic restores, a failed restore, the card text for each reach value,
 * and a stopped guard that reads and restores nothing.
 */
#include "await_task.h"

#include "app/common/timing.h"
#include "app/connection/system_proxy_guard.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>
#include <vector>

namespace tavonix::app {

namespace {

using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::pollUntil;

// The native side as the guard sees it: what the system proxy says now, and what a restore does.
struct ScriptedSystemProxy {
    QString reach = QStringLiteral("desktop");
    // A test sets this to stand for another program rewriting the proxy; a successful restore
    // clears it.
    bool changed = false;
    // When false, restore reports failure and leaves `changed` set, so the guard keeps seeing the
    // change.
    bool restoreWorks = true;
    bool autoRestore = false;
    int reads = 0;
    int restores = 0;
    // The last text passed to show; an empty text means the card was cleared.
    QString notice;
    bool offer = false;
    QStringList notices;  // tray

    // The lambdas capture `this`, so the proxy must outlive any guard built from them. Every test
    // declares the proxy before the guard.
    SystemProxyGuard::Hooks hooks()
    {
        return SystemProxyGuard::Hooks{
            .readState = [this]() -> QCoro::Task<std::optional<SystemProxyGuard::State>> {
                ++reads;
                co_return SystemProxyGuard::State{reach, changed};
            },
            .restore = [this]() -> QCoro::Task<bool> {
                ++restores;
                if (restoreWorks)
                    changed = false;
                co_return restoreWorks;
            },
            .autoRestoreWanted = [this] { return autoRestore; },
            .show =
                [this](const QString& text, bool offerRestore) {
                    notice = text;
                    offer = offerRestore;
                },
            .notify = [this](const QString& text) { notices << text; },
        };
    }
};

// Timing::use is process-wide, so the saved timing is put back after each test.
class SystemProxyGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = Timing::current();
        Timing timing = saved_;
        timing.systemProxyPoll = 20ms;
        Timing::use(timing);
    }
    void TearDown() override { Timing::use(saved_); }

    // Lets the guard poll `polls` more times.
    static void pollsPass(ScriptedSystemProxy& proxy, int polls)
    {
        // The target is counted from the current read count, so `polls` means further reads from
        // now, whatever the guard has already done.
        const int until = proxy.reads + polls;
        awaitTask(pollUntil([&] { return proxy.reads >= until; }));
    }

    Timing saved_;
};

TEST_F(SystemProxyGuardTest, AChangeIsShownOnTheCardAndToldOnceUntilTheButtonWritesItBack)
{
    ScriptedSystemProxy proxy;
    SystemProxyGuard guard(proxy.hooks());
    guard.start();
    pollsPass(proxy, 2);
    EXPECT_TRUE(proxy.notice.isEmpty());

    proxy.changed = true;
    // Three polls all see the change, yet the tray holds one notice: a change is told once, not
    // once per poll.
    pollsPass(proxy, 3);
    EXPECT_EQ(proxy.notice, SystemProxyGuard::kChangedText);
    EXPECT_TRUE(proxy.offer);
    EXPECT_EQ(proxy.notices, QStringList{SystemProxyGuard::kChangedText});
    EXPECT_EQ(proxy.restores, 0) << "off by default: the user decides";

    EXPECT_TRUE(awaitTask(guard.restore()));
    EXPECT_EQ(proxy.restores, 1);
    EXPECT_TRUE(proxy.notice.isEmpty());
    EXPECT_FALSE(proxy.offer);

    // A second change is a new one: told again.
    proxy.changed = true;
    pollsPass(proxy, 2);
    EXPECT_EQ(proxy.notices.size(), 2);
}

TEST_F(SystemProxyGuardTest, AutomaticRestoresStopAfterThreeWithinAMinute)
{
    ScriptedSystemProxy proxy;
    proxy.autoRestore = true;
    SystemProxyGuard guard(proxy.hooks());
    guard.start();
    for (int change = 1; change <= 3; ++change) {
        proxy.changed = true;
        awaitTask(pollUntil([&] { return proxy.restores == change; }));
        EXPECT_TRUE(proxy.notice.isEmpty());
    }
    EXPECT_TRUE(proxy.notices.isEmpty());

    // The fourth rewrite within the minute: the other program wins, and the user hears why.
    proxy.changed = true;
    // Three more polls pass with restores still at 3. The card offers the button, and the tray's
    // only notice is the stopped text, not the changed text.
    pollsPass(proxy, 3);
    EXPECT_EQ(proxy.restores, 3);
    EXPECT_EQ(proxy.notice, SystemProxyGuard::kChangedText);
    EXPECT_TRUE(proxy.offer);
    EXPECT_EQ(proxy.notices, QStringList{SystemProxyGuard::kAutoRestoreStoppedText});
}

TEST_F(SystemProxyGuardTest, AFailedAutomaticRestoreLeavesTheChoiceToTheUser)
{
    ScriptedSystemProxy proxy;
    proxy.autoRestore = true;
    proxy.restoreWorks = false;
    proxy.changed = true;
    SystemProxyGuard guard(proxy.hooks());
    guard.start();
    pollsPass(proxy, 1);
    EXPECT_EQ(proxy.notice, SystemProxyGuard::kChangedText);
    EXPECT_TRUE(proxy.offer);
}

TEST_F(SystemProxyGuardTest, TheCardSaysWhereTheSystemProxyDoesNotReach)
{
    const struct {
        const char* reach;
        QString notice;
    } cases[] = {
        {"desktop", QString()},
        {"none", QString()},
        {"noDesktopProxy", SystemProxyGuard::kNoDesktopProxyText},
        {"runAsRoot", SystemProxyGuard::kRunAsRootText},
        {"machinePolicy", SystemProxyGuard::kMachinePolicyText},
    };
    // A fresh proxy and guard per case keep one reach value's card from leaking into the next
    // case.
    for (const auto& one : cases) {
        ScriptedSystemProxy proxy;
        proxy.reach = QString::fromLatin1(one.reach);
        SystemProxyGuard guard(proxy.hooks());
        guard.start();
        pollsPass(proxy, 1);
        EXPECT_EQ(proxy.notice, one.notice) << one.reach;
        EXPECT_FALSE(proxy.offer) << one.reach;
    }
}

TEST_F(SystemProxyGuardTest, OnceStoppedNothingIsWatchedOrTouched)
{
    ScriptedSystemProxy proxy;
    proxy.autoRestore = true;
    SystemProxyGuard guard(proxy.hooks());
    guard.start();
    pollsPass(proxy, 1);
    guard.stop();
    const int reads = proxy.reads;
    proxy.changed = true;
    // This waits 150 ms, about seven poll periods at 20 ms. It uses a timer because the read
    // counter is expected to stay still.
    awaitTask([]() -> QCoro::Task<void> {
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(150ms);
        co_await qCoro(&wait, &QTimer::timeout);
    }());
    EXPECT_EQ(proxy.reads, reads);
    EXPECT_EQ(proxy.restores, 0);
    // After stop, a button restore reports false.
    EXPECT_FALSE(awaitTask(guard.restore()));
    EXPECT_TRUE(proxy.notices.isEmpty());
    EXPECT_TRUE(proxy.notice.isEmpty());
}

}  // namespace

}  // namespace tavonix::app
