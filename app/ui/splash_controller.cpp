/*
 * Decides the first screen after start-up. start() arms a one-shot timer that runs initializeApp,
 * which opens the settings store while a second timer waits to raise the keyring hint through the
 * registered callback. The token comes from the store, or else from ApiService; with no token it
 * goes to login, with a live session to home, otherwise a sign-in with saved credentials decides
 * between home and login. The coroutine can outlive the controller, so each navigation and hint
 * change is guarded by a QPointer check.
 */
#include "ui/splash_controller.h"

#include "account/api_service.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "common/timing.h"
#include "connection/connection_memory.h"
#include "settings/settings_store.h"
#include "ui/navigator.h"

#include <QPointer>

namespace tavonix::app {

SplashController::SplashController(Navigator& navigator, QObject* parent, StoreOpener openStore)
    : QObject(parent), navigator_(navigator), openStore_(openStore ? std::move(openStore) : &SettingsStore::instance)
{
    decisionTimer_.setSingleShot(true);
    connect(&decisionTimer_, &QTimer::timeout, this, [this] { initializeApp(); });
    keyringHintTimer_.setSingleShot(true);
    connect(&keyringHintTimer_, &QTimer::timeout, this, [this] { showKeyringWait(); });
}

void SplashController::start() { decisionTimer_.start(Timing::current().splashDelay); }

QCoro::Task<void> SplashController::initializeApp()
{
    const QPointer<SplashController> self(this);
    try {
        // The hint appears only if opening the store takes longer than keyringHintDelay.
        keyringHintTimer_.start(Timing::current().keyringHintDelay);
        SettingsStore* store = co_await openStore_();
        if (self)
            endKeyringWait();
        std::optional<QString> token = store->getString(SettingsKeys::token);
        if (!token)
            token = co_await ApiService::getToken();
        if (!token) {
            if (self)
                navigateToLogin();
            co_return;
        }

        if (co_await ApiService::isLoggedIn()) {
            if (self)
                navigateToHome();
            co_return;
        }

        const ApiService::Credentials saved = co_await ApiService::getSavedCredentials();
        if (saved.username && saved.password) {
            AppLog::print(QStringLiteral("尝试使用保存的凭据自动登录"));
            // Uses the token found above; a failed sign-in falls through to the login screen.
            if (co_await ApiService::login(*saved.username, *saved.password, *token)) {
                if (self)
                    navigateToHome();
                co_return;
            }
        }
        if (self)
            navigateToLogin();
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("初始化应用失败: ") + AppException::textOf(error));
        if (self)
            endKeyringWait();
        if (self)
            navigateToLogin();
    }
}

void SplashController::showKeyringWait()
{
    keyringWaitShown_ = true;
    AppLog::print(QStringLiteral("正在等待系统密钥服务响应"));
    if (keyringWaitCallback_)
        keyringWaitCallback_(true);
}

void SplashController::endKeyringWait()
{
    // The timer is always stopped; the callback hears false only if it was told true before.
    keyringHintTimer_.stop();
    if (!keyringWaitShown_)
        return;
    keyringWaitShown_ = false;
    if (keyringWaitCallback_)
        keyringWaitCallback_(false);
}

void SplashController::navigateToLogin() { navigator_.replaceWith(QStringLiteral("/login")); }

void SplashController::navigateToHome()
{
    navigator_.replaceWith(QStringLiteral("/home"));
    // Started after the route change; the reconnect goes on by itself.
    ConnectionMemory::reconnectIfRemembered();  // runs on by itself; the home screen follows its events
}

}  // namespace tavonix::app
