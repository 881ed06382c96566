#pragma once

#include "ui/home_controller.h"
#include "ui/message_dialog.h"
#include "ui/screen_context.h"

#include <QPointer>
#include <QWidget>

class QStackedLayout;
class QToolButton;

namespace tavonix::app {

class BundleList;
class BusySpinner;
class ConnectionsDialog;

class NoticeToast;
class ServerListDialog;
class UserInfoCard;
class VpnStatusCard;

// Route "/home": the account, the connection card and the bundles, with refresh and logout in the header.
class HomeScreen : public QWidget {
public:
    explicit HomeScreen(const ScreenContext& context, QWidget* parent = nullptr);
    ~HomeScreen() override;

    HomeController& controller() { return controller_; }
    // The dialog opened last, while it is open (for the program's own checks and tests).
    MessageDialog* openDialog() const { return dialog_; }
    // Opens the server list and starts measuring; the header's "选择服务器" button does this.
    ServerListDialog* openServerList();
    // Opens the list of the local proxy's open connections; the header's "活动连接" button does this.
    ConnectionsDialog* openConnections();

private:
    QWidget* buildLoadingPage();
    QWidget* buildContentPage(const QPixmap& logo);
    QWidget* buildHeader(const QPixmap& logo);
    void render();
    void showDialog(MessageDialog* dialog);

    HomeController controller_;
    QStackedLayout* pages_ = nullptr;
    QWidget* contentPage_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    BusySpinner* refreshSpinner_ = nullptr;
    QToolButton* logoutButton_ = nullptr;
    QToolButton* serversButton_ = nullptr;
    QToolButton* connectionsButton_ = nullptr;
    UserInfoCard* userInfo_ = nullptr;
    VpnStatusCard* statusCard_ = nullptr;
    BundleList* bundles_ = nullptr;
    NoticeToast* toast_ = nullptr;
    QPointer<MessageDialog> dialog_;
    QPointer<ServerListDialog> serverList_;
    QPointer<ConnectionsDialog> connections_;
};

}  // namespace tavonix::app
