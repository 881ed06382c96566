/*
 * Builds the home screen's widgets and binds them to a HomeController that it owns and that holds
 * all the state. A stacked layout switches between a spinner page and the content page (a fixed
 * header over scrolled cards), and each changed() from the controller redraws every widget from
 * the controller's public fields in render(). Header buttons and status-card signals call
 * controller methods, while the controller's alert and notice signals come back as dialogs and a
 * toast. Each kind of dialog is tracked by a QPointer, opening one first closes the one tracked,
 * and the destructor deletes any still alive.
 */
#include "ui/home_screen.h"

#include "ui/bundle_list.h"
#include "ui/busy_spinner.h"
#include "ui/connections_dialog.h"
#include "ui/logo_image.h"
#include "ui/message_dialog.h"
#include "ui/notice_toast.h"
#include "ui/painted_icon.h"
#include "ui/server_list_dialog.h"
#include "ui/theme.h"
#include "ui/user_info_card.h"
#include "ui/vpn_status_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavonix::app {

namespace {

// Makes a round 36-pixel icon button: the radius of 18 is half the side, so the hover background
// is a circle, and the tooltip also serves as the accessible name.
QToolButton* headerButton(const QIcon& icon, const QString& tooltip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(icon);
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(36, 36);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 18px; background: transparent; }"
                                         "QToolButton:hover { background: %1; }")
                              .arg(theme::kPage.name()));
    return button;
}

}  // namespace

// The controller is built first, as the first member, and the widgets come next; the connects
// below need statusCard_ and the header buttons, which buildContentPage fills in. The loading page
// goes in at index 0 and the content page at 1, the two indexes render() picks between.
HomeScreen::HomeScreen(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), controller_(context.navigator, context.hooks)
{
    setObjectName(QStringLiteral("homeScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#homeScreen { background: %1; }").arg(theme::kPage.name()));

    pages_ = new QStackedLayout(this);
    pages_->addWidget(buildLoadingPage());
    contentPage_ = buildContentPage(context.logo);
    pages_->addWidget(contentPage_);
    toast_ = new NoticeToast(this);

    connect(&controller_, &HomeController::changed, this, &HomeScreen::render);
    connect(&controller_, &HomeController::pulse, statusCard_, &VpnStatusCard::setAnimationValue);
    connect(&controller_, &HomeController::noBundleAlert, this, [this] { showDialog(MessageDialog::noBundle(this)); });
    connect(&controller_, &HomeController::vpnErrorAlert, this,
            [this](const QString& text) { showDialog(MessageDialog::vpnError(text, this)); });
    connect(&controller_, &HomeController::notice, toast_, &NoticeToast::showNotice);
    connect(statusCard_, &VpnStatusCard::toggleRequested, &controller_, &HomeController::toggleConnection);
    connect(refreshButton_, &QToolButton::clicked, &controller_, &HomeController::refreshUserData);
    // A lambda, because logout() returns a task; the coroutine is started here and left to run on
    // its own.
    connect(logoutButton_, &QToolButton::clicked, &controller_, [this] { controller_.logout(); });
    connect(serversButton_, &QToolButton::clicked, this, &HomeScreen::openServerList);
    connect(connectionsButton_, &QToolButton::clicked, this, &HomeScreen::openConnections);
    connect(statusCard_, &VpnStatusCard::globalModeRequested, &controller_, &HomeController::setGlobalMode);
    connect(statusCard_, &VpnStatusCard::restoreProxyRequested, &controller_, &HomeController::restoreSystemProxy);

    // Drawn before start() so the first frame shows the controller's initial state (isLoading_ is
    // true, so the spinner page), and start() runs after the connects so that whatever it emits
    // reaches this screen.
    render();
    controller_.start(this);
}

HomeScreen::~HomeScreen()
{
    // The destructor body runs before the members are destroyed, and child widgets are only
    // deleted later by QWidget's destructor, after controller_ is gone; the dialogs are deleted
    // here while the controller they are connected to still exists.
    controller_.dispose();
    // Gone before the controller they call into; hidden first, so that what a screen reader hears of
    // them is their leaving while they are still whole.
    for (QDialog* open : std::initializer_list<QDialog*>{dialog_, serverList_, connections_}) {
        // A QPointer turns null once its dialog has been deleted, for example after a close with
        // WA_DeleteOnClose, so only dialogs still alive are deleted here.
        if (!open)
            continue;
        open->hide();
        delete open;
    }
}

// A second press closes the earlier dialog, which then deletes itself because of WA_DeleteOnClose,
// and the pointer moves to the new one; refresh() is called only after open().
ConnectionsDialog* HomeScreen::openConnections()
{
    if (connections_)
        connections_->close();
    connections_ = new ConnectionsDialog(this);
    connections_->setAttribute(Qt::WA_DeleteOnClose);
    connections_->open();
    connections_->refresh();
    return connections_;
}

ServerListDialog* HomeScreen::openServerList()
{
    if (serverList_)
        serverList_->close();
    // The list starts from the controller's current preferredServer; its choiceChanged goes back
    // to the controller, whose next changed() puts the new title on the status card through
    // render().
    serverList_ = new ServerListDialog(controller_.preferredServer, this);
    serverList_->setAttribute(Qt::WA_DeleteOnClose);
    connect(serverList_, &ServerListDialog::choiceChanged, &controller_, &HomeController::setPreferredServer);
    serverList_->open();
    serverList_->load();
    return serverList_;
}

// The two stretches keep the 40-pixel spinner centred vertically in whatever height the page has.
QWidget* HomeScreen::buildLoadingPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(new BusySpinner(40, theme::kPrimary, page), 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

// The title's stretch factor of 1 takes up the spare width, which pushes the four buttons to the
// right edge.
QWidget* HomeScreen::buildHeader(const QPixmap& logo)
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("homeHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(
        QStringLiteral("#homeHeader { background: white; border-bottom: 1px solid %1; }").arg(theme::kBorder.name()));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(theme::kPagePadding, 6, 10, 6);
    row->setSpacing(10);
    row->addWidget(new LogoImage(logo, 32, 8, header));
    auto* title = new QLabel(QStringLiteral("Tavonix"), header);
    title->setAccessibleName(title->text());
    title->setStyleSheet(QStringLiteral("font-size: 19px; font-weight: bold; color: %1;").arg(theme::kText.name()));
    row->addWidget(title, 1);

    refreshButton_ = headerButton(PaintedIcon::refresh(theme::kPrimary), QStringLiteral("刷新数据"), header);
    // A layout with zero margins on the button itself centres the 18-pixel spinner inside the
    // 36-pixel button; render() shows the spinner and blanks the icon while a refresh runs.
    auto* spinnerLayout = new QHBoxLayout(refreshButton_);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    refreshSpinner_ = new BusySpinner(18, theme::kPrimary, refreshButton_);
    spinnerLayout->addWidget(refreshSpinner_, 0, Qt::AlignCenter);
    row->addWidget(refreshButton_);

    serversButton_ = headerButton(PaintedIcon::servers(theme::kPrimary), QStringLiteral("选择服务器"), header);
    row->addWidget(serversButton_);

    connectionsButton_ = headerButton(PaintedIcon::connections(theme::kPrimary), QStringLiteral("活动连接"), header);
    row->addWidget(connectionsButton_);

    logoutButton_ = headerButton(PaintedIcon::logout(theme::kMutedText), QStringLiteral("退出登录"), header);
    row->addWidget(logoutButton_);
    return header;
}

// Only the scroll area gets stretch 1, so the header keeps its height at the top and the cards
// scroll beneath it.
QWidget* HomeScreen::buildContentPage(const QPixmap& logo)
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader(logo));

    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->verticalScrollBar()->setStyleSheet(theme::slimScrollBarStyle());
    // Has no parent until setWidget() below hands it to the scroll area.
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("homeList"));
    // Always exactly as wide as the window: the cards' texts wrap, none of them may widen the list past
    // the visible part (there is no horizontal scrolling).
    list->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    list->setStyleSheet(QStringLiteral("#homeList { background: %1; }").arg(theme::kPage.name()));
    auto* cards = new QVBoxLayout(list);
    // Tight enough that the first bundle card shows whole in the 600-pixel window, also while the
    // status card carries the live traffic.
    cards->setContentsMargins(theme::kPagePadding, 12, theme::kPagePadding, theme::kPagePadding);
    cards->setSpacing(theme::kSpacing);
    userInfo_ = new UserInfoCard(list);
    statusCard_ = new VpnStatusCard(list);
    bundles_ = new BundleList(list);
    cards->addWidget(userInfo_);
    cards->addWidget(statusCard_);
    cards->addWidget(bundles_);
    // Keeps the cards at the top when they are shorter than the visible area.
    cards->addStretch();
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    return page;
}

// Redraws everything from the controller each time and stores nothing of its own, so calling it
// twice in a row changes nothing. With isRefreshing_ true the refresh button is disabled, its icon
// is empty and the spinner shows in its place; with false the icon comes back. With no
// preferredServer the status card gets an empty title.
void HomeScreen::render()
{
    const HomeController& state = controller_;
    pages_->setCurrentIndex(state.isLoading_ ? 0 : 1);
    refreshButton_->setEnabled(!state.isRefreshing_);
    refreshButton_->setIcon(state.isRefreshing_ ? QIcon() : PaintedIcon::refresh(theme::kPrimary));
    refreshSpinner_->setVisible(state.isRefreshing_);
    userInfo_->setAccount(state.uid, state.email, state.points);
    statusCard_->setState(VpnStatusCard::State{
        state.isConnected, state.isConnecting, state.status, state.statusMessage, state.serverInfo, state.traffic,
        state.preferredServer ? state.preferredServer->title : QString(), state.trafficHistory, state.globalMode});
    bundles_->setBundles(state.bundles);
}

// Only the newest message dialog is tracked; once it closes it deletes itself, the QPointer goes
// null, and openDialog() then returns null.
void HomeScreen::showDialog(MessageDialog* dialog)
{
    if (dialog_)
        dialog_->close();
    dialog_ = dialog;
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->open();
}

}  // namespace tavonix::app
