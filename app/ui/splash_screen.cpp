/*
 * Builds the white start page: logo, name, spinner, and a keyring hint kept hidden until needed.
 * The screen owns its SplashController as a member, points the controller's keyring callback at
 * the hint's visibility, and starts the controller's timer as its last step.
 */
#include "ui/splash_screen.h"

#include "ui/busy_spinner.h"
#include "ui/logo_image.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tavonix::app {

SplashScreen::SplashScreen(const ScreenContext& context, QWidget* parent, SplashController::StoreOpener openStore)
    : QWidget(parent), controller_(context.navigator, nullptr, std::move(openStore))
{
    setObjectName(QStringLiteral("splashScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#splashScreen { background: white; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->addStretch();
    layout->addWidget(new LogoImage(context.logo, 120, 24, this), 0, Qt::AlignHCenter);

    auto* name = new QLabel(QStringLiteral("Tavonix"), this);
    name->setAccessibleName(name->text());
    name->setStyleSheet(QStringLiteral("font-size: 32px; font-weight: bold; color: %1;").arg(theme::kPrimary.name()));
    layout->addWidget(name, 0, Qt::AlignHCenter);

    layout->addWidget(new BusySpinner(32, theme::kPrimary, this), 0, Qt::AlignHCenter);

    // A keyring prompt may open behind the window or on another screen; without a word the splash
    // would seem to hang.
    auto* keyringHint = new QLabel(QStringLiteral("正在等待系统密钥服务…\n请在弹出的窗口中解锁或允许访问"), this);
    keyringHint->setObjectName(QStringLiteral("keyringHint"));
    keyringHint->setAccessibleName(keyringHint->text());
    keyringHint->setAlignment(Qt::AlignCenter);
    keyringHint->setWordWrap(true);
    keyringHint->setStyleSheet(QStringLiteral("font-size: 13px; color: #666666;"));
    keyringHint->hide();
    layout->addWidget(keyringHint, 0, Qt::AlignHCenter);
    // The label is a child of this screen, so it exists for as long as the controller that calls
    // this.
    controller_.onKeyringWait([keyringHint](bool waiting) { keyringHint->setVisible(waiting); });
    layout->addStretch();

    // Started last, so the callback is in place before either timer can fire.
    controller_.start();
}

}  // namespace tavonix::app
