/*
 * Declares the widget for the "/login" route. It owns its LoginController by value and hands it
 * out by reference. It keeps plain pointers to the form's fields, error labels, buttons and
 * spinner, and a guarded pointer to the Google wait dialog. It also tracks the last application
 * state it saw.
 */
#pragma once

#include "ui/google_wait_dialog.h"
#include "ui/login_controller.h"
#include "ui/screen_context.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavonix::app {

class BusySpinner;

// Route "/login": name or e-mail and password, or a Google account in the browser.
class LoginScreen : public QWidget {
public:
    explicit LoginScreen(const ScreenContext& context, QWidget* parent = nullptr);
    ~LoginScreen() override;

    LoginController& controller() { return controller_; }

private:
    QWidget* buildForm(const QPixmap& logo);
    // The reference parameters let it hand back the line edit and error label it creates, beside
    // the row widget it returns.
    QWidget* buildField(const QString& label, const QIcon& icon, QLineEdit*& field, QLabel*& error);
    void render();
    void showWaitingDialog();
    void closeWaitingDialog();
    void onApplicationStateChanged(Qt::ApplicationState state);

    AppHooks& hooks_;
    LoginController controller_;
    // Each widget pointer stays null until the form is built.
    QLabel* errorLabel_ = nullptr;
    QLineEdit* usernameField_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QLabel* usernameError_ = nullptr;
    QLabel* passwordError_ = nullptr;
    QPushButton* loginButton_ = nullptr;
    BusySpinner* loginSpinner_ = nullptr;
    QPushButton* googleButton_ = nullptr;
    // QPointer turns null by itself when the dialog is destroyed, so a dialog deleted elsewhere
    // never leaves a dangling pointer here.
    QPointer<GoogleWaitDialog> waitingDialog_;
    Qt::ApplicationState lastState_;
};

}  // namespace tavonix::app
