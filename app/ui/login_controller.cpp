/*
 * Runs the sign-in steps against the service: a password login, and the start of a Google login in
 * the browser. Both first need a token, taken from settings or else fetched. The loading flag, the
 * error text and the field errors live in members, and each change emits changed() for the screen
 * to redraw. After every await the coroutines check a QPointer to this object before they touch
 * members, and a successful password login replaces the route with "/home". A Google login leaves
 * a pending mark in settings; the hooks are asked to check for it when the window is active again,
 * and finishExternalSignIn completes it.
 */
#include "ui/login_controller.h"

#include "account/api_service.h"
#include "common/app_exception.h"
#include "settings/settings_store.h"
#include "ui/app_hooks.h"
#include "ui/navigator.h"

#include <QPointer>
#include <QUrl>

namespace tavonix::app {

namespace {}

LoginController::LoginController(Navigator& navigator, AppHooks& hooks, QObject* parent)
    : SignInScreen(parent), navigator_(navigator), hooks_(hooks)
{}

// Both texts are set on every call, so an earlier error disappears once its field is filled. For
// example, an empty username with password "x" sets only the username error and returns false.
bool LoginController::validate(const QString& username, const QString& password)
{
    usernameError_ = username.isEmpty() ? QStringLiteral("请输入用户名或者邮箱地址") : QString();
    passwordError_ = password.isEmpty() ? QStringLiteral("请输入密码或者服务密码") : QString();
    emit changed();
    return usernameError_.isEmpty() && passwordError_.isEmpty();
}

// A failure to get a token is thrown rather than returned; login and googleLogin catch it and show
// its text in their error message.
QCoro::Task<QString> LoginController::tokenOrFail()
{
    SettingsStore* store = co_await SettingsStore::instance();
    std::optional<QString> token = store->getString(SettingsKeys::token);
    if (!token)
        token = co_await ApiService::getToken();
    if (!token)
        throw AppException(QStringLiteral("无法获取令牌，请检查网络连接"));
    co_return *token;
}

// When validation fails it returns before the loading flag is touched. The credentials are saved
// before the route changes, and the loading flag is cleared on every path that ends with this
// object still alive.
QCoro::Task<void> LoginController::login(QString username, QString password)
{
    if (!validate(username, password))
        co_return;
    setLoading(true);
    setError(std::nullopt);
    const QPointer<LoginController> self(this);
    try {
        const QString token = co_await tokenOrFail();
        if (co_await ApiService::login(username, password, token)) {
            co_await ApiService::saveUserCredentials(username, password);
            if (self)
                navigator_.replaceWith(QStringLiteral("/home"));
        } else if (self) {
            setError(QStringLiteral("登录失败，请检查用户名和密码"));
        }
    } catch (const std::exception& error) {
        if (self)
            setError(QStringLiteral("发生错误: ") + AppException::textOf(error));
    }
    if (self)
        setLoading(false);
}

// The pending mark is written before the address is fetched, and any failure removes it again. On
// success it returns with the loading flag still set, so the buttons stay disabled until
// cancelGoogleWait or finishExternalSignIn.
QCoro::Task<void> LoginController::googleLogin()
{
    setLoading(true);
    setError(std::nullopt);
    const QPointer<LoginController> self(this);
    std::optional<QString> failure;
    try {
        const QString token = co_await tokenOrFail();
        SettingsStore* store = co_await SettingsStore::instance();
        co_await store->setString(SettingsKeys::pendingGoogleAuth, QStringLiteral("true"));
        const std::optional<QString> address = co_await ApiService::getGoogleLoginUrl(token);
        if (!address)
            throw AppException(QStringLiteral("无法获取Google登录URL"));
        if (!self)
            co_return;
        if (!co_await hooks_.openInBrowser(QUrl(*address)))
            throw AppException(QStringLiteral("无法打开Google登录URL"));
        if (self)
            emit waitingDialogRequested();  // the loading flag stays set while the browser is open
        co_return;
    } catch (const std::exception& error) {
        failure = QStringLiteral("发生错误: ") + AppException::textOf(error);
    }
    // Runs even when the controller is gone, since it is static and touches no members.
    co_await forgetPendingGoogleAuth();
    if (self) {
        setError(failure);
        setLoading(false);
    }
}

QCoro::Task<void> LoginController::forgetPendingGoogleAuth()
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        co_await store->remove(SettingsKeys::pendingGoogleAuth);
    } catch (const std::exception&) {
        // The failure shown is the sign-in's; a store that cannot be written has nothing to add to it.
    }
}

void LoginController::cancelGoogleWait()
{
    emit waitingDialogClosed();
    setLoading(false);
}

void LoginController::didChangeAppLifecycleState(bool resumed)
{
    if (resumed)
        hooks_.checkPendingAuth(*this);
}

// Closes the waiting dialog before the route changes, so the dialog does not stay over the home
// screen.
void LoginController::finishExternalSignIn()
{
    emit waitingDialogClosed();
    navigator_.replaceWith(QStringLiteral("/home"));
}

// Each setter emits changed(), so every change of state reaches the screen's render().
void LoginController::setLoading(bool loading)
{
    isLoading_ = loading;
    emit changed();
}

void LoginController::setError(std::optional<QString> text)
{
    errorText_ = std::move(text);
    emit changed();
}

}  // namespace tavonix::app
