/*
 * Builds the login form inside a vertical scroll area: logo, an error label, two fields each with
 * its own error label, the login button and the Google button. Each changed() from the
 * LoginController redraws the form from the controller's getters. Button clicks start controller
 * coroutines, and the controller's waiting signals open and close the Google waiting dialog, which
 * belongs to the window rather than to this screen. The screen also follows the application's
 * state, so that it can tell the controller when the window becomes active again.
 */
#include "ui/login_screen.h"

#include "ui/app_hooks.h"
#include "ui/busy_spinner.h"
#include "ui/google_wait_dialog.h"
#include "ui/logo_image.h"
#include "ui/painted_icon.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tavonix::app {

namespace {

// A field's 1-pixel border becomes a 2-pixel border in the primary colour while the field has
// focus.
QString fieldStyle()
{
    return QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 10px; padding: 9px 8px; background: white;"
                          " font-size: 14px; color: %2; }"
                          "QLineEdit:focus { border: 2px solid %3; }")
        .arg(theme::kBorder.name(), theme::kText.name(), theme::kPrimary.name());
}

}  // namespace

// lastState_ starts from the current state, so the first state change counts as a resume only if
// the application was not already active.
LoginScreen::LoginScreen(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), hooks_(context.hooks), controller_(context.navigator, context.hooks),
      lastState_(QGuiApplication::applicationState())
{
    setObjectName(QStringLiteral("loginScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#loginScreen, #loginForm { background: white; }"));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->verticalScrollBar()->setStyleSheet(theme::slimScrollBarStyle());
    scroll->setWidget(buildForm(context.logo));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(&controller_, &LoginController::changed, this, &LoginScreen::render);
    connect(&controller_, &LoginController::waitingDialogRequested, this, &LoginScreen::showWaitingDialog);
    connect(&controller_, &LoginController::waitingDialogClosed, this, &LoginScreen::closeWaitingDialog);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &LoginScreen::onApplicationStateChanged);
    // Deep-link listening starts once the screen has been drawn for the first time.
    QTimer::singleShot(0, this, [this] { hooks_.initDeepLinks(controller_); });
    render();
}

LoginScreen::~LoginScreen()
{
    // The dialog belongs to the window, not to this screen. It goes the way closed dialogs go: hidden
    // now and deleted once control is back in the event loop, when nothing it sent a screen reader
    // about can still be on its way to it. Its cancel callback would reach this screen.
    if (!waitingDialog_)
        return;
    // Cleared before dismiss(), so nothing the dismissal triggers can reach a screen that is being
    // destroyed.
    waitingDialog_->onCancel = nullptr;
    waitingDialog_->dismiss();
}

QWidget* LoginScreen::buildForm(const QPixmap& logo)
{
    // Has no parent until the scroll area takes it in the constructor; the stretches at the top
    // and bottom centre the form when the viewport is taller than it.
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("loginForm"));
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(theme::kSpacing);
    layout->addStretch();
    layout->addWidget(new LogoImage(logo, 100, 20, form), 0, Qt::AlignHCenter);

    auto* name = new QLabel(QStringLiteral("Tavonix"), form);
    name->setAccessibleName(name->text());
    name->setStyleSheet(QStringLiteral("font-size: 30px; font-weight: bold; color: %1;").arg(theme::kPrimary.name()));
    layout->addWidget(name, 0, Qt::AlignHCenter);
    layout->addSpacing(8);

    errorLabel_ = new QLabel(form);
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextFormat(Qt::PlainText);  // it shows the service's messages
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(theme::kDanger.name()));
    layout->addWidget(errorLabel_);

    layout->addWidget(buildField(QStringLiteral("用户名 / 邮箱地址"), PaintedIcon::person(theme::kMutedText),
                                 usernameField_, usernameError_));
    layout->addWidget(buildField(QStringLiteral("密码 / 服务密码"), PaintedIcon::lock(theme::kMutedText),
                                 passwordField_, passwordError_));
    // Set after buildField(), which has just filled in passwordField_ through its reference
    // parameter.
    passwordField_->setEchoMode(QLineEdit::Password);

    loginButton_ = new QPushButton(QStringLiteral("登录"), form);
    loginButton_->setAccessibleName(QStringLiteral("登录"));
    loginButton_->setMinimumHeight(44);
    loginButton_->setCursor(Qt::PointingHandCursor);
    loginButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px;"
                       " font-size: 15px; font-weight: bold; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:disabled { background: %3; }")
            .arg(theme::kPrimary.name(), theme::kPrimaryDark.name(), theme::kPrimary.lighter(140).name()));
    auto* spinnerLayout = new QHBoxLayout(loginButton_);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    loginSpinner_ = new BusySpinner(20, Qt::white, loginButton_);
    spinnerLayout->addWidget(loginSpinner_, 0, Qt::AlignCenter);
    // The field texts are read at the moment of the click; the returned task is not kept.
    connect(loginButton_, &QPushButton::clicked, this,
            [this] { controller_.login(usernameField_->text(), passwordField_->text()); });
    // Enter in the password field goes through the button's click(), which does nothing while the
    // button is disabled, so Enter cannot start a second login while one is loading.
    connect(passwordField_, &QLineEdit::returnPressed, loginButton_, &QPushButton::click);
    layout->addWidget(loginButton_);

    auto* orLabel = new QLabel(QStringLiteral("或者"), form);
    orLabel->setAccessibleName(orLabel->text());
    orLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(theme::kMutedText.name()));
    layout->addWidget(orLabel, 0, Qt::AlignHCenter);

    googleButton_ = new QPushButton(PaintedIcon::googleLetter(), QStringLiteral("使用谷歌账号登录"), form);
    googleButton_->setAccessibleName(googleButton_->text());
    googleButton_->setIconSize(QSize(18, 18));
    googleButton_->setMinimumHeight(44);
    googleButton_->setCursor(Qt::PointingHandCursor);
    googleButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %2; border-radius: 10px;"
                       " font-size: 14px; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:disabled { color: %4; }")
            .arg(theme::kText.name(), theme::kBorder.name(), theme::kPage.name(), theme::kMutedText.name()));
    connect(googleButton_, &QPushButton::clicked, this, [this] { controller_.googleLogin(); });
    layout->addWidget(googleButton_);
    layout->addStretch();
    return form;
}

// Fills the caller's field and error pointers through the references, so buildForm's
// usernameField_ and usernameError_ exist once the call returns.
QWidget* LoginScreen::buildField(const QString& label, const QIcon& icon, QLineEdit*& field, QLabel*& error)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* caption = new QLabel(label, box);
    caption->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::kMutedText.name()));
    layout->addWidget(caption);
    field = new QLineEdit(box);
    field->setAccessibleName(label);
    field->setPlaceholderText(label);
    field->addAction(icon, QLineEdit::LeadingPosition);
    // The leading icon is drawn by a small button of its own; it names the field it stands in front of.
    for (QAbstractButton* decoration : field->findChildren<QAbstractButton*>())
        decoration->setAccessibleName(label);
    field->setStyleSheet(fieldStyle());
    caption->setBuddy(field);
    layout->addWidget(field);
    error = new QLabel(box);
    error->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::kDanger.name()));
    layout->addWidget(error);
    return box;
}

// The error label shows only while errorText() has a value, and each field error shows only when
// it is non-empty. While loading, both buttons are disabled and the login button loses its text,
// so only its spinner shows.
void LoginScreen::render()
{
    const bool loading = controller_.isLoading();
    errorLabel_->setVisible(controller_.errorText().has_value());
    errorLabel_->setText(controller_.errorText().value_or(QString()));
    errorLabel_->setAccessibleName(errorLabel_->text());
    usernameError_->setText(controller_.usernameError());
    usernameError_->setVisible(!controller_.usernameError().isEmpty());
    usernameError_->setAccessibleName(controller_.usernameError());
    passwordError_->setText(controller_.passwordError());
    passwordError_->setVisible(!controller_.passwordError().isEmpty());
    passwordError_->setAccessibleName(controller_.passwordError());
    loginButton_->setEnabled(!loading);
    loginButton_->setText(loading ? QString() : QStringLiteral("登录"));
    loginSpinner_->setVisible(loading);
    googleButton_->setEnabled(!loading);
}

// Any earlier dialog is dismissed first, so only one waits at a time. The cancel callback captures
// this, and the destructor clears it.
void LoginScreen::showWaitingDialog()
{
    closeWaitingDialog();
    waitingDialog_ = new GoogleWaitDialog(window());
    waitingDialog_->setAttribute(Qt::WA_DeleteOnClose);
    waitingDialog_->onCancel = [this] { controller_.cancelGoogleWait(); };
    waitingDialog_->open();
}

void LoginScreen::closeWaitingDialog()
{
    if (waitingDialog_)
        waitingDialog_->dismiss();
}

// Only a change into the active state counts. Inactive to Active calls the controller, while
// Active to Active, or any change to another state, only updates lastState_.
void LoginScreen::onApplicationStateChanged(Qt::ApplicationState state)
{
    const bool resumed = state == Qt::ApplicationActive && lastState_ != Qt::ApplicationActive;
    lastState_ = state;
    if (resumed)
        controller_.didChangeAppLifecycleState(true);
}

}  // namespace tavonix::app
