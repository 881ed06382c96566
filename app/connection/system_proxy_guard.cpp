/*
 * Polls the native side's system proxy state while a connection is up. It turns that state into a
 * card notice, a one-time tray notice and, when the user wants it, automatic restores. start
 * resets the per-connection state and polls through check, which allows one look at a time. look
 * either reports where the proxy reaches or hands a change to handleChange, which tries a
 * rate-limited restore before asking the user. All feedback goes through the Hooks, and showNotice
 * forwards only what differs from what was last shown.
 */
#include "connection/system_proxy_guard.h"

#include "common/app_log.h"
#include "common/timing.h"
#include "connection/vpn_native_calls.h"
#include "contract/channel_contract.h"
#include "settings/settings_store.h"

#include <QPointer>

namespace tavonix::app {

namespace {

// The sliding window for kAutoRestoresPerMinute: at most that many automatic restores within any
// 60 seconds.
constexpr qint64 kAutoRestoreWindowMs = 60 * 1000;

}  // namespace

const QString SystemProxyGuard::kChangedText = QStringLiteral("系统代理已被其他程序更改");
const QString SystemProxyGuard::kAutoRestoredLog = QStringLiteral("系统代理已被其他程序更改，已自动恢复");
const QString SystemProxyGuard::kAutoRestoreStoppedText = QStringLiteral("系统代理被其他程序反复更改，已停止自动恢复");
const QString SystemProxyGuard::kNoDesktopProxyText = QStringLiteral("此桌面没有系统代理设置，请使用“复制代理设置”");
const QString SystemProxyGuard::kRunAsRootText = QStringLiteral("以root身份运行时不更改系统代理");
const QString SystemProxyGuard::kMachinePolicyText = QStringLiteral("系统策略禁止按用户设置代理");

SystemProxyGuard::SystemProxyGuard(Hooks hooks) : hooks_(std::move(hooks))
{
    connect(&pollTimer_, &QTimer::timeout, this, [this] { check(); });
}

SystemProxyGuard::Hooks SystemProxyGuard::connectionHooks(
    std::function<void(const QString& notice, bool offerRestore)> show, std::function<void(const QString& text)> notify)
{
    return Hooks{
        .readState = []() -> QCoro::Task<std::optional<State>> {
            const std::optional<VpnNativeCalls::SystemProxyState> state =
                co_await VpnNativeCalls::getSystemProxyState();
            if (!state)
                co_return std::nullopt;
            co_return State{state->reach, state->changed};
        },
        .restore = [] { return VpnNativeCalls::restoreSystemProxy(); },
        .autoRestoreWanted =
            [] {
                const SettingsStore* store = SettingsStore::loadedInstance();
                // No loaded settings store means no automatic restore.
                return store && store->getBool(SettingsKeys::proxyGuard).value_or(false);
            },
        .show = std::move(show),
        .notify = std::move(notify),
    };
}

void SystemProxyGuard::start()
{
    watching_ = true;
    changeAnnounced_ = false;
    autoRestoreStopped_ = false;
    autoRestoreTimes_.clear();
    // Restore times are measured on this clock. Restarting it and clearing the times gives each
    // connection a fresh window.
    clock_.start();
    pollTimer_.start(Timing::current().systemProxyPoll);
    check();  // runs on by itself
}

void SystemProxyGuard::stop()
{
    watching_ = false;
    pollTimer_.stop();
    showNotice(QString(), false);
}

QCoro::Task<void> SystemProxyGuard::check()
{
    if (looking_ || !watching_)
        co_return;
    looking_ = true;
    // The guard may be destroyed while the look is suspended, so looking_ is touched only if it
    // still exists.
    const QPointer<SystemProxyGuard> self(this);
    co_await look();
    if (self)
        looking_ = false;
}

QCoro::Task<void> SystemProxyGuard::look()
{
    const QPointer<SystemProxyGuard> self(this);
    const std::optional<State> state = co_await hooks_.readState();
    // A state that could not be read leaves the card as it is. A stop during the wait discards the
    // answer.
    if (!self || !watching_ || !state)
        co_return;
    if (state->changed) {
        co_await handleChange();
        co_return;
    }
    // The settings hold again, so the next change is announced anew.
    changeAnnounced_ = false;
    showNotice(reachNotice(state->reach), false);
}

QCoro::Task<void> SystemProxyGuard::handleChange()
{
    const QPointer<SystemProxyGuard> self(this);
    if (mayRestoreByItself()) {
        const bool restored = co_await hooks_.restore();
        if (!self || !watching_)
            co_return;
        // A successful automatic restore shows nothing and leaves changeAnnounced_ as it was. A
        // failed one falls through to the notice and the offer.
        if (restored) {
            AppLog::print(kAutoRestoredLog);
            co_return;
        }
    }
    showNotice(kChangedText, true);
    // The card is set on every look, and showNotice drops the repeats. The tray hears only once
    // per change.
    if (changeAnnounced_)
        co_return;
    changeAnnounced_ = true;
    if (hooks_.notify)
        hooks_.notify(autoRestoreStopped_ ? kAutoRestoreStoppedText : kChangedText);
    if (autoRestoreStopped_)
        AppLog::print(kAutoRestoreStoppedText);
}

// Three restores within a minute mean another program keeps rewriting: from then on this connection
// leaves it to the user.
bool SystemProxyGuard::mayRestoreByItself()
{
    if (autoRestoreStopped_ || !hooks_.autoRestoreWanted || !hooks_.autoRestoreWanted())
        return false;
    const qint64 now = clock_.elapsed();
    // Example: restores at 0 s, 20 s and 40 s. A change at 50 s finds three in the window, so
    // automatic restores stop for this connection. Had the change come at 70 s instead, the first
    // restore would have aged out and a fourth would be allowed.
    while (!autoRestoreTimes_.empty() && now - autoRestoreTimes_.front() >= kAutoRestoreWindowMs)
        autoRestoreTimes_.pop_front();
    if (static_cast<int>(autoRestoreTimes_.size()) >= kAutoRestoresPerMinute) {
        autoRestoreStopped_ = true;
        changeAnnounced_ = false;  // this notice says more than a plain change
        return false;
    }
    autoRestoreTimes_.push_back(now);
    return true;
}

QCoro::Task<bool> SystemProxyGuard::restore()
{
    const QPointer<SystemProxyGuard> self(this);
    if (!watching_)
        co_return false;
    const bool restored = co_await hooks_.restore();
    if (!self)
        co_return restored;
    if (restored) {
        changeAnnounced_ = false;
        showNotice(QString(), false);
    }
    // Looks again at once so the card matches the state after the write. If a look is already
    // running, this one is absorbed.
    co_await check();
    co_return restored;
}

void SystemProxyGuard::showNotice(const QString& notice, bool offerRestore)
{
    if (notice == shownNotice_ && offerRestore == shownOffer_)
        return;
    shownNotice_ = notice;
    shownOffer_ = offerRestore;
    if (hooks_.show)
        hooks_.show(notice, offerRestore);
}

QString SystemProxyGuard::reachNotice(const QString& reach)
{
    if (reach == QLatin1String(contract::reach::kNoDesktopProxy))
        return kNoDesktopProxyText;
    if (reach == QLatin1String(contract::reach::kRunAsRoot))
        return kRunAsRootText;
    if (reach == QLatin1String(contract::reach::kMachinePolicy))
        return kMachinePolicyText;
    // Any other reach value means there is nothing to say.
    return QString();
}

}  // namespace tavonix::app
