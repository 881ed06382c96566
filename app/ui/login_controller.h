#pragma once

#include "account/sign_in_screen.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tavonix::app {

class AppHooks;
class Navigator;

// State and actions of the login screen, apart from its widgets: validation on press, the loading flag,
// the error text, the password sign-in and the start of a Google sign-in in the browser.
class LoginController : public SignInScreen {
    Q_OBJECT

public:
    LoginController(Navigator& navigator, AppHooks& hooks, QObject* parent = nullptr);

    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    // Texts shown under the fields after the last press of the sign-in button.
    const QString& usernameError() const { return usernameError_; }
    const QString& passwordError() const { return passwordError_; }

    // Values are taken as typed: not trimmed, and spaces alone are a valid value.
    bool validate(const QString& username, const QString& password);

    QCoro::Task<void> login(QString username, QString password);
    QCoro::Task<void> googleLogin();
    // "取消" in the waiting dialog: the buttons work again; the pending sign-in stays recorded.
    void cancelGoogleWait();
    // The window became active again (resumed) while this screen is shown.
    void didChangeAppLifecycleState(bool resumed);
    void finishExternalSignIn() override;

signals:
    void changed();
    void waitingDialogRequested();
    void waitingDialogClosed();

private:
    static QCoro::Task<QString> tokenOrFail();
    static QCoro::Task<void> forgetPendingGoogleAuth();
    void setLoading(bool loading);
    void setError(std::optional<QString> text);

    Navigator& navigator_;
    AppHooks& hooks_;
    bool isLoading_ = false;
    std::optional<QString> errorText_;
    QString usernameError_;
    QString passwordError_;
};

}  // namespace tavonix::app
