#pragma once

#include <QFrame>
#include <QJsonObject>
#include <QString>

#include <optional>

class BusySpinner;
class PulseIndicator;
class QLabel;
class QPushButton;

// The connection card: gradient background (green while connected, blue otherwise), the pulsing
// indicator, the status texts and the single connect/disconnect button.
class VpnStatusCard : public QFrame {
  Q_OBJECT

public:
  struct State {
    bool isConnected = false;
    bool isConnecting = false;
    QString status;
    QString message;
    QJsonObject serverInfo;
  };

  explicit VpnStatusCard(QWidget* parent = nullptr);

  void setState(const State& state);
  // The animation value (0 to 1) that drives the pulse.
  void setAnimationValue(double value);

  static QString _getStatusText(bool isConnecting, bool isConnected, const QString& status);
  // The server line: absent without a title, empty while not connected.
  static std::optional<QString> serverLine(bool isConnected, const QJsonObject& serverInfo);

signals:
  void toggleRequested();

private:
  void applyGradient(bool connected);

  PulseIndicator* indicator_;
  QLabel* statusText_;
  QLabel* message_;
  QLabel* server_;
  QPushButton* button_;
  BusySpinner* buttonSpinner_;
  std::optional<bool> gradientConnected_;
};
