// Renders the three screens at the window's fixed size into PNG files, as a person sees them: the splash
// screen, the login screen after a refused sign-in, and the home screen of a connected demo account.
// Usage: app_ui_screenshots OUTPUT_FOLDER
#include "ui_test_support.h"
#include "vpn_scripted_native.h"

#include "services/vpn_service.h"
#include "ui/home_screen.h"
#include "ui/login_screen.h"
#include "ui/splash_screen.h"

#include <QDateTime>
#include <QDir>
#include <QLineEdit>

using namespace testsupport;
using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;

namespace {

QString outputFolder() {
  const QStringList arguments = QApplication::arguments();
  return arguments.size() > 1 ? arguments.last() : QDir::currentPath();
}

class Screenshots : public ScreenTestFixture {
protected:
  void shoot(QWidget& screen, const QString& name) {
    screen.resize(350, 600);
    screen.show();
    settle(std::chrono::milliseconds(300));
    const QImage image = screen.grab().toImage();
    ASSERT_EQ(image.size(), QSize(350, 600) * screen.devicePixelRatioF());
    const QString path = QDir(outputFolder()).filePath(name);
    ASSERT_TRUE(image.save(path)) << path.toStdString();
  }

  QPixmap logo{QStringLiteral(TAVONIX_LOGO_PATH)};
};

TEST_F(Screenshots, TheThreeScreens) {
  ASSERT_TRUE(QDir().mkpath(outputFolder()));
  ScreenContext withLogo{navigator, hooks, logo};
  {
    SplashScreen splash(withLogo);
    shoot(splash, QStringLiteral("splash.png"));
  }
  {
    setString("token", QStringLiteral("tk"));
    LoginScreen login(withLogo);
    for (QLineEdit* field : login.findChildren<QLineEdit*>())
      field->setText(field->echoMode() == QLineEdit::Password ? QStringLiteral("secret") : QStringLiteral("demo"));
    buttonNamed(login, QStringLiteral("登录"))->click();
    waitUntil([&] { return !login.controller().isLoading(); });
    shoot(login, QStringLiteral("login.png"));
  }
  {
    VpnScriptedNative native;
    native.answerValue("isVpnConnected", EncodableValue(true));
    native.answerValue("getCurrentServer", EncodableValue(EncodableMap{{EncodableValue("host"), EncodableValue("127.0.0.1")},
                                                                       {EncodableValue("port"), EncodableValue(3128)}}));
    native.answerValue("getActiveConnectionCount", EncodableValue(3));
    VpnService::attachChannel(native.appEnd);
    setString("userData", QString::fromUtf8(kDemoRecord));
    awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
    HomeScreen home(withLogo);
    waitUntil([&] { return home.controller()._isConnected && !home.controller()._isLoading; });
    shoot(home, QStringLiteral("home.png"));
    VpnService::detachChannel();
  }
}

}  // namespace
