/*
 * Finishes a Google sign-in begun in the browser, reached either by a callback deep link or by
 * checkPendingAuth finding that the service reports it finished. attach stores the link receiver
 * and view callbacks in one process-wide HandlerState. initDeepLinks then subscribes the sign-in
 * screen to incoming links and, once per process, handles the link the program started with. Both
 * routes go through takePendingFlag, which removes the stored pending mark, so only the first to
 * take it runs completeGoogleLogin. Screens are held as QPointer, so a screen destroyed during an
 * await is skipped rather than used.
 */
#include "account/deep_link_handler.h"

#include "account/api_service.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "engine/plugins/deep_links.h"
#include "engine/plugins/url_launcher.h"
#include "settings/settings_store.h"

#include <QJsonDocument>

#include <optional>

namespace tavonix::app {

using tavonix::engine::plugins::DeepLinks;
using tavonix::engine::plugins::StreamSubscription;

namespace {

struct HandlerState {
    // Null until attach runs; initDeepLinks does nothing before that.
    DeepLinks* receiver = nullptr;
    DeepLinkHandler::View view;
    // Cancelled and replaced on each initDeepLinks, so only the latest screen receives links.
    StreamSubscription subscription;
    QPointer<SignInScreen> subscriber;
    // Set once the initial link has been asked for, so later screens do not handle it again.
    bool initialLinkHandled = false;
};

HandlerState& state()
{
    static HandlerState* const value = new HandlerState;  // process-wide, like the links it receives
    return *value;
}

void log(const QString& line) { AppLog::print(line); }

}  // namespace

void DeepLinkHandler::attach(DeepLinks& receiver, View view)
{
    state().receiver = &receiver;
    state().view = std::move(view);
}

bool DeepLinkHandler::isSignInCallback(const QUrl& link)
{
    return link.host() == QStringLiteral("auth") && link.path() == QStringLiteral("/callback");
}

bool DeepLinkHandler::isFinished(const std::optional<QString>& status)
{
    return status == QStringLiteral("GOOGLE_LOGIN_SUCCESS") || status == QStringLiteral("GOOGLE_LOGIN_FAIL1");
}

QCoro::Task<void> DeepLinkHandler::initDeepLinks(SignInScreen* context)
{
    // The QPointer turns null if the screen is destroyed while this coroutine waits.
    const QPointer<SignInScreen> screen(context);
    HandlerState& handler = state();
    if (!handler.receiver)
        co_return;
    // Cancelled before resubscribing, so the previous screen's lambda stops receiving links.
    handler.subscription.cancel();
    handler.subscriber = screen;
    handler.subscription =
        handler.receiver->subscribe([screen](const QUrl& link) { handleDeepLink(link, screen); },
                                    [](const QString& error) { log(QStringLiteral("深度链接错误: ") + error); });

    if (handler.initialLinkHandled)
        co_return;
    // Set before the await, so a second initDeepLinks during the wait does not ask again. It stays
    // set even if asking fails.
    handler.initialLinkHandled = true;
    try {
        const std::optional<QUrl> initial = co_await handler.receiver->initialLink();
        if (initial && screen)
            co_await handleDeepLink(*initial, screen);
    } catch (const std::exception& error) {
        log(QStringLiteral("获取初始URI异常: ") + AppException::textOf(error));
    }
}

QCoro::Task<void> DeepLinkHandler::handleDeepLink(QUrl link, SignInScreen* context)
{
    const QPointer<SignInScreen> screen(context);
    // Every link is logged whole, including links that are not sign-in callbacks.
    log(QStringLiteral("处理深度链接: ") + link.toString());
    if (!screen || !isSignInCallback(link))
        co_return;
    try {
        // A callback with no pending mark, or one whose mark checkPendingAuth already took, is
        // ignored.
        if (!co_await takePendingFlag())
            co_return;
    } catch (const std::exception& error) {
        log(QStringLiteral("处理深度链接出错: ") + AppException::textOf(error));
        co_return;
    }
    // Checked again because the screen may have gone away while takePendingFlag awaited.
    if (screen)
        co_await completeGoogleLogin(screen);
}

QCoro::Task<void> DeepLinkHandler::checkPendingAuth(SignInScreen* context)
{
    const QPointer<SignInScreen> screen(context);
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        // The mark is stored as the text "true"; any other value, or none, means no sign-in is
        // pending.
        if (store->getString(SettingsKeys::pendingGoogleAuth) != QStringLiteral("true"))
            co_return;
        const std::optional<QString> token = store->getString(SettingsKeys::token);
        if (!token)
            co_return;
        // checkGoogleLoginStatus throws on failure; the exception reaches the catch below and ends
        // the check with a log line.
        const std::optional<QString> status = co_await ApiService::checkGoogleLoginStatus(*token);
        // An empty status, or one not yet finished, leaves the mark in place for a later check or
        // a deep link.
        if (!isFinished(status))
            co_return;
        // A deep link may have taken the pending sign-in while the status was being asked.
        if (!co_await takePendingFlag())
            co_return;
        if (screen)
            co_await completeGoogleLogin(screen);
    } catch (const std::exception& error) {
        log(QStringLiteral("检查Google授权状态出错: ") + AppException::textOf(error));
    }
}

// Removes the pending mark when it is set; true when this caller took it.
QCoro::Task<bool> DeepLinkHandler::takePendingFlag()
{
    SettingsStore* store = co_await SettingsStore::instance();
    if (store->getString(SettingsKeys::pendingGoogleAuth) != QStringLiteral("true"))
        co_return false;
    // The memory copy changes at once, so a second caller after this point finds nothing to take.
    co_await store->remove(SettingsKeys::pendingGoogleAuth);
    co_return true;
}

QCoro::Task<void> DeepLinkHandler::completeGoogleLogin(SignInScreen* context)
{
    const QPointer<SignInScreen> screen(context);
    // Copied so the callbacks stay the same through the awaits below, even if attach runs again.
    const DeepLinkHandler::View view = state().view;
    if (screen && view.showCompleting)
        view.showCompleting(*screen);
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        const std::optional<QString> token = store->getString(SettingsKeys::token);
        if (!token)
            throw AppException(QStringLiteral("无法找到令牌"));
        // The status is asked again whichever route arrived here. Either finished value lets the
        // sign-in proceed, and an empty status throws.
        if (!isFinished(co_await ApiService::checkGoogleLoginStatus(*token)))
            throw AppException(QStringLiteral("Google登录未完成或失败"));
        const std::optional<QJsonObject> record = co_await ApiService::getUserDetails(*token);
        if (!record)
            throw AppException(QStringLiteral("无法获取用户数据"));
        // Stores the same values as a password login, so isLoggedIn and hasAvailableBundle treat
        // both sign-ins alike.
        co_await store->setBool(SettingsKeys::isLoggedIn, true);
        co_await store->setString(SettingsKeys::userData,
                                  QString::fromUtf8(QJsonDocument(*record).toJson(QJsonDocument::Compact)));
        if (screen) {
            if (view.closeCompleting)
                view.closeCompleting(*screen);
            screen->finishExternalSignIn();
        }
    } catch (const std::exception& error) {
        const QString text = AppException::textOf(error);
        log(QStringLiteral("完成Google登录时出错: ") + text);
        // The pending mark was already taken, so a later check does not retry a failed completion.
        if (screen) {
            if (view.closeCompleting)
                view.closeCompleting(*screen);
            if (view.showMessage)
                view.showMessage(*screen, QStringLiteral("登录失败: ") + text);
        }
    }
}

void DeepLinkHandler::dispose()
{
    state().subscription.cancel();
    state().subscriber = nullptr;
}

QCoro::Task<bool> DeepLinkHandler::openSignInPage(tavonix::engine::plugins::UrlLauncher& launcher, QUrl address)
{
    const QString scheme = address.scheme().toLower();
    // Requires a valid address with a host and an http or https scheme in any letter case. A
    // mailto, file or relative address is refused.
    const bool web = address.isValid() && !address.host().isEmpty()
                     && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"));
    if (!web) {
        log(QStringLiteral("拒绝打开非网页地址: ") + address.toString());
        co_return false;
    }
    co_return co_await launcher.launchUrl(std::move(address));
}

}  // namespace tavonix::app
