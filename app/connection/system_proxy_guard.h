#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

namespace tavonix::app {

// While a connection is up, watches that the system proxy still says what the connection wrote. Another
// program that rewrites it (a chat client, a cloud drive, a corporate VPN, a debugging proxy) is noticed
// within a poll: the card says so and offers to write it back, the tray tells the user once. With the
// user's "自动恢复系统代理" on, it is written back at once, but a program that keeps rewriting is not
// fought for ever. It also says when the connection's system proxy does not reach this desktop at all.
// Once disconnected nothing is watched and nothing is touched: what another program writes then is
// the user's.
class SystemProxyGuard : public QObject {
public:
    struct State {
        QString reach;  // contract::reach
        bool changed = false;
    };
    struct Hooks {
        // The native side's answer; none when it could not be asked.
        std::function<QCoro::Task<std::optional<State>>()> readState;
        // Writes the connection's settings again; false when it failed.
        std::function<QCoro::Task<bool>()> restore;
        // The user's "自动恢复系统代理".
        std::function<bool()> autoRestoreWanted;
        // What the card says about the system proxy (empty: nothing to say), and whether it offers to
        // write it back.
        std::function<void(const QString& notice, bool offerRestore)> show;
        // A tray notice.
        std::function<void(const QString& text)> notify;
    };

    static constexpr int kAutoRestoresPerMinute = 3;
    static const QString kChangedText;
    static const QString kAutoRestoredLog;
    static const QString kAutoRestoreStoppedText;
    static const QString kNoDesktopProxyText;
    static const QString kRunAsRootText;
    static const QString kMachinePolicyText;

    explicit SystemProxyGuard(Hooks hooks);
    // The hooks of the connection's guard: the state and the restore through the native side, the wish
    // from the settings, and `show` and `notify` for what it says.
    static Hooks connectionHooks(std::function<void(const QString& notice, bool offerRestore)> show,
                                 std::function<void(const QString& text)> notify);

    // The connection is up: look now and then every poll.
    void start();
    // The connection ended: no more looks, and nothing said.
    void stop();
    // One look; a look under way absorbs this one.
    QCoro::Task<void> check();
    // The card's "恢复系统代理": writes the settings again; true when that worked.
    QCoro::Task<bool> restore();

    bool isWatching() const { return watching_; }

private:
    QCoro::Task<void> look();
    QCoro::Task<void> handleChange();
    bool mayRestoreByItself();
    void showNotice(const QString& notice, bool offerRestore);
    static QString reachNotice(const QString& reach);

    Hooks hooks_;
    QTimer pollTimer_;
    bool watching_ = false;
    bool looking_ = false;
    // The current change was told to the user (card and tray); cleared once the settings hold again.
    bool changeAnnounced_ = false;
    // Automatic restores stopped for this connection: another program keeps rewriting.
    bool autoRestoreStopped_ = false;
    QElapsedTimer clock_;
    std::deque<qint64> autoRestoreTimes_;
    QString shownNotice_;
    bool shownOffer_ = false;
};

}  // namespace tavonix::app
