/*
 * Builds the connection card and repaints it from one State value at a time. The constructor
 * stacks the indicator row (which also holds the global-mode switch), the status, message and
 * server labels, and a traffic block with rates, graph and totals. Below those come the
 * proxy-restore button and the main button; the constructor then applies a default State. setState
 * derives every text through the static helpers, which decide mainly from isConnected and
 * isConnecting, and it changes labels, names and style sheets only when their value differs. The
 * switch and the two buttons only emit signals; what the card shows afterwards comes from the next
 * setState.
 */
#include "ui/vpn_status_card.h"

#include "common/json_text.h"
#include "connection/connection_status.h"
#include "traffic/traffic_text.h"
#include "ui/accessible_text.h"
#include "ui/busy_spinner.h"
#include "ui/pulse_indicator.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"
#include "ui/traffic_graph.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavonix::app {

VpnStatusCard::VpnStatusCard(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("vpnStatusCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 14);
    layout->setSpacing(6);

    indicator_ = new PulseIndicator(this);
    // The switch shares the indicator's row, in its top right corner: the card has no height to spare.
    modeSwitch_ = new ToggleSwitch(QString::fromUtf8(kGlobalModeName), this);
    modeSwitch_->setStyleSheet(QStringLiteral("font-size: 12px;"));
    connect(modeSwitch_, &ToggleSwitch::clicked, this, &VpnStatusCard::globalModeRequested);
    auto* topRow = new QGridLayout;
    topRow->setContentsMargins(0, 0, 0, 0);
    // The indicator and the switch share grid cell (0,0) with different alignments. The indicator
    // stays centred across the whole width, and the switch sits in the top right corner without
    // adding a column.
    topRow->addWidget(indicator_, 0, 0, Qt::AlignHCenter);
    topRow->addWidget(modeSwitch_, 0, 0, Qt::AlignTop | Qt::AlignRight);
    layout->addLayout(topRow);

    statusText_ = new QLabel(this);
    statusText_->setAlignment(Qt::AlignCenter);
    statusText_->setTextFormat(Qt::PlainText);  // it may name a problem the service or the system reported
    statusText_->setWordWrap(true);
    statusText_->setStyleSheet(
        QStringLiteral("color: white; font-size: 22px; font-weight: bold; background: transparent;"));
    layout->addWidget(statusText_);

    message_ = new QLabel(this);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);  // it may carry an error text from the service or the system
    message_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.9); font-size: 13px; font-style: italic;"
                                           " background: transparent;"));
    layout->addWidget(message_);

    server_ = new QLabel(this);
    server_->setAlignment(Qt::AlignCenter);
    server_->setWordWrap(true);
    server_->setTextFormat(Qt::PlainText);  // titles come from the service's catalogue
    server_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.92); font-size: 13px; background: transparent;"));
    layout->addWidget(server_);

    // One container for the rates, the graph and the totals, so that a single setVisible hides or
    // shows the whole traffic block.
    traffic_ = new QWidget(this);
    auto* trafficLines = new QVBoxLayout(traffic_);
    trafficLines->setContentsMargins(0, 0, 0, 0);
    trafficLines->setSpacing(0);
    rates_ = new QLabel(traffic_);
    rates_->setAlignment(Qt::AlignCenter);
    // The accessible name stays fixed; showTraffic puts the changing figures into the accessible
    // description.
    rates_->setAccessibleName(QString::fromUtf8(kRatesName));
    rates_->setStyleSheet(QStringLiteral("color: white; font-size: 15px; font-weight: bold; background: transparent;"));
    totals_ = new QLabel(traffic_);
    totals_->setAlignment(Qt::AlignCenter);
    totals_->setAccessibleName(QString::fromUtf8(kTotalsName));
    totals_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.85); font-size: 12px; background: transparent;"));
    trafficLines->addWidget(rates_);
    // The graph beside the session's figures: the rates line above them needs the card's whole width.
    graph_ = new TrafficGraph(traffic_);
    auto* totalsRow = new QHBoxLayout;
    totalsRow->setSpacing(8);
    // Stretches on both sides keep the graph and the totals together as a centred pair.
    totalsRow->addStretch();
    totalsRow->addWidget(graph_);
    totalsRow->addWidget(totals_);
    totalsRow->addStretch();
    trafficLines->addLayout(totalsRow);
    layout->addWidget(traffic_);
    layout->addSpacing(4);

    // Offered while another program has changed the connection's system proxy.
    restoreProxyButton_ = new QPushButton(QString::fromUtf8(kRestoreProxyName), this);
    restoreProxyButton_->setAccessibleName(QString::fromUtf8(kRestoreProxyName));
    restoreProxyButton_->setCursor(Qt::PointingHandCursor);
    restoreProxyButton_->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(255,255,255,0.2); color: white; border: 1px solid rgba(255,255,255,0.6);"
        " border-radius: 8px; padding: 4px 12px; } QPushButton:hover { background: rgba(255,255,255,0.3); }"));
    // The button stays hidden until setState finds offersProxyRestore true.
    restoreProxyButton_->setVisible(false);
    connect(restoreProxyButton_, &QPushButton::clicked, this, &VpnStatusCard::restoreProxyRequested);
    layout->addWidget(restoreProxyButton_, 0, Qt::AlignCenter);

    button_ = new QPushButton(this);
    button_->setMinimumHeight(40);
    button_->setCursor(Qt::PointingHandCursor);
    // The layout inside the button centres the spinner over the button's face; setState clears the
    // button text while busy, so the two never overlap.
    auto* spinnerLayout = new QHBoxLayout(button_);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    buttonSpinner_ = new BusySpinner(20, Qt::white, button_);
    spinnerLayout->addWidget(buttonSpinner_, 0, Qt::AlignCenter);
    connect(button_, &QPushButton::clicked, this, &VpnStatusCard::toggleRequested);
    layout->addWidget(button_);

    // A default-constructed State. gradientConnected_ and buttonConnected_ start empty, so this
    // first call always writes the card's and the button's style sheets.
    setState(State{false, false, {}, {}, {}});
}

QString VpnStatusCard::getStatusText(bool isConnecting, bool isConnected, ConnectionStatus status)
{
    // Outside connecting only the two flags matter, and status is ignored.
    if (!isConnecting)
        return isConnected ? QStringLiteral("已启动") : QStringLiteral("就绪");
    switch (status) {
        case ConnectionStatus::SelectingServer:
            return QStringLiteral("选择服务器中");
        case ConnectionStatus::Connecting:
            return QStringLiteral("正在连接");
        case ConnectionStatus::ConnectingBackground:
            return QStringLiteral("建立连接中");
        case ConnectionStatus::ConnectingTimeout:
            return QStringLiteral("连接超时");
        case ConnectionStatus::Disconnecting:
            return QStringLiteral("断开连接中");
        // Any other status while connecting gets the generic text.
        default:
            return QStringLiteral("连接中...");
    }
}

QString VpnStatusCard::statusText(const State& state)
{
    // A problem replaces "已启动" only while connected and not busy. While connecting, the line names
    // the current step instead.
    const QString problem = ConnectionView::fromMap(state.serverInfo).problem;
    if (state.isConnected && !state.isConnecting && !problem.isEmpty())
        return problem;
    return getStatusText(state.isConnecting, state.isConnected, state.status);
}

QString VpnStatusCard::messageLine(const State& state)
{
    // isConnecting is tested first, so when both flags are set the busy message wins.
    if (state.isConnecting)
        return state.message;
    if (state.isConnected)
        return ConnectionView::fromMap(state.serverInfo).proxyNotice;
    // An empty result makes setState hide the message label.
    return {};
}

bool VpnStatusCard::offersProxyRestore(const State& state)
{
    return state.isConnected && !state.isConnecting && ConnectionView::fromMap(state.serverInfo).proxyChanged;
}

std::optional<QString> VpnStatusCard::serverLine(bool isConnected, const QJsonObject& serverInfo)
{
    const QJsonValue title = serverInfo.value(QStringLiteral("title"));
    // A missing or null title gives nullopt, which hides the line. An empty text form of the title
    // does the same.
    if (title.isUndefined() || title.isNull())
        return std::nullopt;
    const QString text = jsonTextForm(title);
    if (text.isEmpty())
        return std::nullopt;
    // With a title present but not connected, the result is an empty string, so the line stays
    // visible but blank. Connected with title "Tokyo 1", it reads "服务器: Tokyo 1".
    return isConnected ? QStringLiteral("服务器: ") + text : QString();
}

std::optional<QString> VpnStatusCard::serverLine(const State& state)
{
    // Only an idle card names the preferred server; while busy or connected, the server info
    // decides.
    if (!state.isConnected && !state.isConnecting && !state.preferredServerTitle.isEmpty())
        return QStringLiteral("已选服务器: ") + state.preferredServerTitle;
    return serverLine(state.isConnected, state.serverInfo);
}

void VpnStatusCard::setState(const State& state)
{
    const bool busy = state.isConnecting;
    applyGradient(state.isConnected);
    indicator_->setState(state.isConnected, busy);

    showLabel(statusText_, statusText(state));

    const QString message = messageLine(state);
    // The label is hidden rather than left empty, so it takes no height in the layout.
    message_->setVisible(!message.isEmpty());
    showLabel(message_, message);

    const std::optional<QString> server = serverLine(state);
    server_->setVisible(server.has_value());
    // value_or gives the hidden label an empty text, so a stale server name is not kept behind it.
    showLabel(server_, server.value_or(QString()));

    // Traffic figures show only while connected and not busy; nullopt hides the whole block.
    showTraffic(state.isConnected && !busy ? state.traffic : std::nullopt);
    showRateHistory(state);
    showProxyMode(state);
    restoreProxyButton_->setVisible(offersProxyRestore(state));

    // A disabled button cannot emit toggleRequested in the middle of a transition.
    button_->setEnabled(!busy);
    const QString buttonText = busy                ? QString()
                               : state.isConnected ? QStringLiteral("断开连接")
                                                   : QStringLiteral("连接");
    if (button_->text() != buttonText)
        button_->setText(buttonText);
    // While busy, the button has no text, so its accessible name says "处理中" instead of being
    // empty.
    setAccessibleNameIfChanged(button_, busy ? QStringLiteral("处理中") : buttonText);
    buttonSpinner_->setVisible(busy);
    styleButton(state.isConnected);
}

// The states come every second with the live traffic; a label's text and name change only when
// they differ, so a screen reader hears of real changes only.
void VpnStatusCard::showLabel(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
    setAccessibleNameIfChanged(label, text);
}

void VpnStatusCard::styleButton(bool connected)
{
    // The cached flag skips rewriting an identical style sheet on every per-second state.
    if (buttonConnected_ == connected)
        return;
    buttonConnected_ = connected;
    // Disconnecting is the red action; connecting is a white button in the card's blue.
    const QString background = connected ? theme::kDanger.name() : QStringLiteral("white");
    const QString foreground = connected ? QStringLiteral("white") : theme::kPrimary.name();
    // darker(112) divides the red's brightness value by 1.12 for the hover shade.
    const QString hover = connected ? theme::kDanger.darker(112).name() : QStringLiteral("#EEF3FD");
    button_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
                                          " font-size: 15px; font-weight: bold; }"
                                          "QPushButton:hover { background: %3; }"
                                          "QPushButton:disabled { background: rgba(255,255,255,0.25); }")
                               .arg(background, foreground, hover));
}

QString VpnStatusCard::totalsLine(const TrafficRate::Sample& traffic)
{
    return QStringLiteral("本次 ↑ ") + TrafficText::amount(traffic.sentTotal) + QStringLiteral("  ↓ ")
           + TrafficText::amount(traffic.receivedTotal);
}

void VpnStatusCard::showTraffic(const std::optional<TrafficRate::Sample>& traffic)
{
    traffic_->setVisible(traffic.has_value());
    // When the block is hidden, its labels keep their last texts and are not updated.
    if (!traffic)
        return;
    const QString rates = TrafficText::rates(traffic->sentPerSecond, traffic->receivedPerSecond);
    const QString totals = totalsLine(*traffic);
    if (rates_->text() != rates)
        rates_->setText(rates);
    if (totals_->text() != totals)
        totals_->setText(totals);
    // Their names stay what the lines are; the values a screen reader speaks go in the descriptions.
    setAccessibleDescriptionIfChanged(rates_, rates);
    setAccessibleDescriptionIfChanged(totals_, totals);
}

void VpnStatusCard::showRateHistory(const State& state)
{
    // This uses the same condition as showTraffic, so the graph appears and disappears together
    // with the figures.
    const bool shown = state.isConnected && !state.isConnecting && state.traffic.has_value();
    graph_->setVisible(shown);
    // While hidden, the graph is given an empty history, so it holds no old rates when it
    // reappears.
    graph_->setHistory(shown ? state.trafficHistory : TrafficHistory());
}

void VpnStatusCard::showProxyMode(const State& state)
{
    // Applied on every state, which resets the switch to the owner's value even after the user has
    // flipped it.
    modeSwitch_->setChecked(state.globalMode);
    modeSwitch_->setAccent(state.isConnected ? theme::kConnected : theme::kPrimary);
}

void VpnStatusCard::setAnimationValue(double value) { indicator_->setAnimationValue(value); }

void VpnStatusCard::applyGradient(bool connected)
{
    // As in styleButton, the cached flag keeps the card from rewriting its style sheet every
    // second.
    if (gradientConnected_ == connected)
        return;
    gradientConnected_ = connected;
    const QColor from = connected ? theme::kConnected : theme::kPrimary;
    const QColor to = connected ? theme::kConnectedDark : theme::kPrimaryDark;
    // The selector names this frame's object name, so the gradient and radius do not spread to the
    // child widgets.
    setStyleSheet(QStringLiteral("#vpnStatusCard { border-radius: %1px; background: qlineargradient(x1:0, y1:0, x2:1,"
                                 " y2:1, stop:0 %2, stop:1 %3); }")
                      .arg(theme::kCardRadius)
                      .arg(from.name(), to.name()));
}

}  // namespace tavonix::app
