#pragma once

#include "traffic/active_connection.h"

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <optional>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tavonix::app {

// The local proxy's open tunnels and requests: target, bytes up and down, age; asked again every second
// while open, largest traffic first. "断开" closes the selected one, "全部断开" all that are listed.
class ConnectionsDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "活动连接";

    explicit ConnectionsDialog(QWidget* parent);

    // Asks the native side for the list and shows it; the timer runs it every second.
    QCoro::Task<void> refresh();
    QCoro::Task<void> closeSelected();
    QCoro::Task<void> closeAll();

    // Largest traffic first; equal traffic by id, so rows keep their places between refreshes.
    static QList<ActiveConnection> ordered(QList<ActiveConnection> connections);
    // "12秒", "3分05秒", "2时03分".
    static QString ageText(qint64 seconds);

    // For tests and the screenshots: the rows as shown (target, up, down, age), the line above them, and
    // selecting a row by its target.
    QList<QStringList> rows() const;
    QString statusText() const;
    bool select(const QString& target);

private:
    void showConnections(const QList<ActiveConnection>& connections);
    std::optional<ActiveConnection> selectedConnection() const;
    void updateButtons();

    QLabel* status_;
    QTreeWidget* list_;
    QPushButton* close_;
    QPushButton* closeAll_;
    QTimer refreshTimer_;
    bool refreshing_ = false;
    QList<ActiveConnection> shown_;
};

}  // namespace tavonix::app
