// Renders the screens at the window's fixed size into PNG files, as a person sees them: the splash
// screen, the login screen after a refused sign-in, the home screen of a connected demo account (also
// with the live traffic on its status card), and the server list and the update dialog over it.
// Usage: app_ui_screenshots OUTPUT_FOLDER
#include "ui_test_support.h"
#include "vpn_scripted_native.h"

#include "linked_messenger.h"
#include "method_channel.h"
#include "services/stats_method_channel.h"
#include "services/update_service.h"
#include "services/vpn_service.h"
#include "ui/home_screen.h"
#include "ui/login_screen.h"
#include "ui/server_list_dialog.h"
#include "ui/splash_screen.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPainter>
#include <QTcpServer>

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

  // A dialog as the user sees it: centred over the dimmed window.
  void shootWithDialog(QWidget& screen, QDialog& dialog, const QString& name) {
    screen.resize(350, 600);
    screen.show();
    settle(std::chrono::milliseconds(300));
    QImage image = screen.grab().toImage();
    const QImage front = dialog.grab().toImage();
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 90));
    const QSize frontSize = front.size() / front.devicePixelRatio();
    painter.drawImage(QRect(QPoint((350 - frontSize.width()) / 2, (600 - frontSize.height()) / 2), frontSize), front);
    painter.end();
    const QString path = QDir(outputFolder()).filePath(name);
    ASSERT_TRUE(image.save(path)) << path.toStdString();
  }

  QPixmap logo{QStringLiteral(TAVONIX_LOGO_PATH)};
};

// The native side's once-a-second totals, pushed through the real codec.
class StatisticsPush {
public:
  StatisticsPush() {
    tavonix::engine::LinkedMessenger::link(appEnd_, nativeEnd_);
    StatsMethodChannel::attachChannel(appEnd_);
  }
  ~StatisticsPush() { StatsMethodChannel::detachChannel(); }
  void push(qint64 sent, qint64 received) {
    channel_.invokeMethod("onStatsUpdate", EncodableMap{{EncodableValue("bytesSent"), EncodableValue(std::int64_t{sent})},
                                                        {EncodableValue("bytesReceived"), EncodableValue(std::int64_t{received})},
                                                        {EncodableValue("activeConnections"), EncodableValue(4)}});
  }

private:
  tavonix::engine::LinkedMessenger appEnd_;
  tavonix::engine::LinkedMessenger nativeEnd_;
  tavonix::engine::MethodChannel channel_{nativeEnd_, StatsMethodChannel::kChannelName};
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

TEST_F(Screenshots, HomeWithLiveTraffic) {
  ScreenContext withLogo{navigator, hooks, logo};
  VpnScriptedNative native;
  native.answerValue("isVpnConnected", EncodableValue(true));
  native.answerValue("getCurrentServer", EncodableValue(EncodableMap{{EncodableValue("host"), EncodableValue("127.0.0.1")},
                                                                     {EncodableValue("port"), EncodableValue(3128)}}));
  native.answerValue("getActiveConnectionCount", EncodableValue(4));
  VpnService::attachChannel(native.appEnd);
  StatisticsPush statistics;
  setString("userData", QString::fromUtf8(kDemoRecord));
  awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
  HomeScreen home(withLogo);
  waitUntil([&] { return home.controller()._isConnected && !home.controller()._isLoading; });
  constexpr qint64 kMiB = 1024 * 1024;
  statistics.push(38 * kMiB, 5 * 1024 * kMiB);
  settle(std::chrono::milliseconds(1000));
  statistics.push(38 * kMiB + 310 * 1024, 5 * 1024 * kMiB + 6 * kMiB);
  waitUntil([&] { return home.controller()._traffic && home.controller()._traffic->receivedPerSecond > 0; });
  shoot(home, QStringLiteral("home-connected-rates.png"));
  VpnService::detachChannel();
}

TEST_F(Screenshots, ServerList) {
  ScreenContext withLogo{navigator, hooks, logo};
  LoopbackServers servers;
  ASSERT_TRUE(servers.listening());
  answer("", servers.catalogue("亚洲东部 | 北美", "欧洲 | 非洲 | 中东"));
  VpnScriptedNative native;
  native.answerValue("isVpnConnected", EncodableValue(false));
  VpnService::attachChannel(native.appEnd);
  setString("userData", QString::fromUtf8(kDemoRecord));
  awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
  HomeScreen home(withLogo);
  waitUntil([&] { return !home.controller()._isLoading; });
  ServerListDialog* list = home.openServerList();
  waitUntil([&] { return list->rows().size() == 3 && list->rows()[2].second == QStringLiteral("无法连接"); });
  list->pick(QStringLiteral("亚洲东部 | 北美"));
  shootWithDialog(home, *list, QStringLiteral("server-list.png"));
  VpnService::detachChannel();
}

TEST_F(Screenshots, UpdateDialog) {
  ScreenContext withLogo{navigator, hooks, logo};
  VpnScriptedNative native;
  native.answerValue("isVpnConnected", EncodableValue(false));
  VpnService::attachChannel(native.appEnd);
  setString("userData", QString::fromUtf8(kDemoRecord));
  awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
  HomeScreen home(withLogo);
  waitUntil([&] { return !home.controller()._isLoading; });
  UpdateService::_showUpdateDialog(&home, {3, QStringLiteral("· 新增实时流量显示\n· 可以手动选择服务器\n· 修复若干问题"),
                                           QStringLiteral("https://www.tavonix.example/download"),
                                           QStringLiteral("2030-01-15")});
  auto* dialog = home.findChild<QDialog*>();
  ASSERT_NE(dialog, nullptr);
  shootWithDialog(home, *dialog, QStringLiteral("update-dialog.png"));
  VpnService::detachChannel();
}

}  // namespace
