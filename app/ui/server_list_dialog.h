#pragma once

#include "connection/server_preference.h"
#include "connection/server_speed_test.h"

#include <QCoroTask>
#include <QDialog>
#include <QJsonArray>

#include <optional>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tavonix::app {

// The catalogue's servers with their connect time, measured on demand by the same TCP speed test the
// connect flow runs, and the choice between one of them and "automatic (fastest)". The choice is kept
// when the user confirms it; the connect that follows uses it.
class ServerListDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* kAutomaticTitle = "自动（最快）";

    ServerListDialog(std::optional<ServerPreference::Choice> current, QWidget* parent);

    // Fetches the catalogue and measures every server; runs again with "重新测速".
    QCoro::Task<void> load();

    // What one row shows in its time column: "23 ms", or "无法连接" for a server that did not answer.
    static QString latencyText(int score);

    // For tests and the screenshots: the rows as shown (title, time column), and picking one by title.
    QList<QPair<QString, QString>> rows() const;
    bool pick(const QString& title);
    // Keeps the picked row and closes, as "确定" does.
    QCoro::Task<void> confirm();

signals:
    void choiceChanged(const std::optional<ServerPreference::Choice>& choice);

private:
    void showServers(const QJsonArray& servers);
    void showLatencies(const ServerSpeedTest::SpeedResults& results);
    void setStatus(const QString& text);
    void markCurrentChoice();
    void fitToRows();
    std::optional<ServerPreference::Choice> pickedChoice() const;

    std::optional<ServerPreference::Choice> current_;
    QLabel* status_;
    QTreeWidget* list_;
    QPushButton* remeasure_;
    QPushButton* ok_;
    bool loading_ = false;
};

}  // namespace tavonix::app
