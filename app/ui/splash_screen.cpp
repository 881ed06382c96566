#include "ui/splash_screen.h"

#include "ui/busy_spinner.h"
#include "ui/logo_image.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

SplashScreen::SplashScreen(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), controller_(context.navigator) {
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
  layout->addStretch();

  controller_.start();
}
