#pragma once

#include "connection/connection_status.h"
#include "traffic/traffic_history.h"
#include "traffic/traffic_rate.h"

#include <QFrame>
#include <QJsonObject>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;

namespace tavonix::app {

class BusySpinner;
class PulseIndicator;
class ToggleSwitch;
class TrafficGraph;

// The connection card: gradient background (green while connected, blue otherwise), the pulsing
// indicator, the status texts and the single connect/disconnect button.
class VpnStatusCard : public QFrame {
    Q_OBJECT

public:
    struct State {
        bool isConnected = false;
        bool isConnecting = false;
        ConnectionStatus status = ConnectionStatus::None;
        QString message;
        QJsonObject serverInfo;
        std::optional<TrafficRate::Sample> traffic = std::nullopt;
        // The server the user chose for connecting; empty: automatic.
        QString preferredServerTitle = {};
        // The last minute's rates for the graph beside the figures.
        TrafficHistory trafficHistory = {};
        // The switch between the service's PAC and global mode.
        bool globalMode = false;
    };

    static constexpr const char* kRatesName = "实时速率";
    static constexpr const char* kTotalsName = "本次流量";
    static constexpr const char* kGlobalModeName = "全局模式";
    static constexpr const char* kRestoreProxyName = "恢复系统代理";

    explicit VpnStatusCard(QWidget* parent = nullptr);

    void setState(const State& state);
    // The animation value (0 to 1) that drives the pulse.
    void setAnimationValue(double value);

    static QString getStatusText(bool isConnecting, bool isConnected, ConnectionStatus status);
    // What is wrong with a connection that is still up (the problem of its ConnectionView) shows instead
    // of "已启动".
    static QString statusText(const State& state);
    // The line below the status: the message while busy; while connected, what the manager says about
    // the system proxy (the view's notice), which may be longer than the status line can hold.
    static QString messageLine(const State& state);
    // "恢复系统代理" is offered while another program has changed the connection's system proxy.
    static bool offersProxyRestore(const State& state);
    // The server line: absent without a title, empty while not connected.
    static std::optional<QString> serverLine(bool isConnected, const QJsonObject& serverInfo);
    // While idle, a server chosen by the user is named on the server line; automatic leaves it as it is.
    static std::optional<QString> serverLine(const State& state);
    // "本次 ↑ 3.4 MB  ↓ 5.0 GB"
    static QString totalsLine(const TrafficRate::Sample& traffic);

signals:
    void toggleRequested();
    // The user flipped the "全局模式" switch; from then on the card shows what setState says.
    void globalModeRequested(bool global);
    // The user asked to write the connection's system proxy back.
    void restoreProxyRequested();

private:
    void applyGradient(bool connected);
    void styleButton(bool connected);
    static void showLabel(QLabel* label, const QString& text);
    void showTraffic(const std::optional<TrafficRate::Sample>& traffic);
    void showRateHistory(const State& state);
    void showProxyMode(const State& state);

    PulseIndicator* indicator_;
    QLabel* statusText_;
    QLabel* message_;
    QLabel* server_;
    QWidget* traffic_;
    QLabel* rates_;
    QLabel* totals_;
    QPushButton* button_;
    QPushButton* restoreProxyButton_;
    BusySpinner* buttonSpinner_;
    ToggleSwitch* modeSwitch_;
    TrafficGraph* graph_;
    std::optional<bool> gradientConnected_;
    std::optional<bool> buttonConnected_;
};

}  // namespace tavonix::app
