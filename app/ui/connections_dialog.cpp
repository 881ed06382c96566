/*
 * Shows the local proxy's open connections in a modal list, refreshed on a timer through the
 * statistics channel. Each refresh replaces shown_ and rebuilds the rows in ordered() order,
 * keeping the selection on the same connection id. The close buttons work from shown_, the
 * snapshot of the last refresh, and refresh again afterwards. Each coroutine checks a QPointer
 * after awaiting, since the dialog may be gone by the time the native side answers.
 */
#include "ui/connections_dialog.h"

#include "common/app_log.h"
#include "common/timing.h"
#include "traffic/stats_method_channel.h"
#include "traffic/traffic_text.h"
#include "ui/plain_tool_tip.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tavonix::app {

namespace {

// Each row stores the connection's id, used to find it again in shown_.
constexpr int kIdRole = Qt::UserRole;
// Target, bytes up, bytes down and age as the row shows them.
constexpr int kTextsRole = Qt::UserRole + 1;

// Disabled buttons take the border colour so they read as unavailable.
QPushButton* dialogButton(const QString& text, const QColor& colour, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 6px 10px;"
                       " font-size: 14px; } QPushButton:disabled { color: %2; }")
            .arg(colour.name(), theme::kBorder.name()));
    return button;
}

QStringList rowTexts(const ActiveConnection& connection)
{
    // The order here is what rowText, rows() and select() rely on: target first, then up, down and
    // age.
    return {connection.target, TrafficText::amount(connection.bytesSent), TrafficText::amount(connection.bytesReceived),
            ConnectionsDialog::ageText(connection.ageSeconds)};
}

// Two lines: the target whole (the window is too narrow for columns beside it), then its figures.
QString rowText(const QStringList& texts)
{
    // For example "example.net:443\n↑ 1.5 KB   ↓ 20.0 KB   12秒".
    return texts[0] + QStringLiteral("\n↑ ") + texts[1] + QStringLiteral("   ↓ ") + texts[2] + QStringLiteral("   ")
           + texts[3];
}

}  // namespace

// The timer starts at once, but the first list only appears with the first refresh; until then the
// status line reads "正在获取...".
ConnectionsDialog::ConnectionsDialog(QWidget* parent) : QDialog(parent)
{
    setModal(true);
    setWindowTitle(QString::fromUtf8(kTitle));
    setAccessibleName(windowTitle());
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 12, 10);
    layout->setSpacing(8);

    auto* heading = new QLabel(windowTitle(), this);
    heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: bold; color: %1;").arg(theme::kText.name()));
    layout->addWidget(heading);

    status_ = new QLabel(QStringLiteral("正在获取..."), this);
    status_->setAccessibleName(QStringLiteral("活动连接状态"));
    status_->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(theme::kMutedText.name()));
    layout->addWidget(status_);

    list_ = new QTreeWidget(this);
    list_->setColumnCount(1);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setTextElideMode(Qt::ElideMiddle);  // a long host name keeps its port
    list_->setAccessibleName(QStringLiteral("活动连接列表"));
    list_->setStyleSheet(QStringLiteral("QTreeWidget { border: 1px solid %1; font-size: 12px; outline: 0; }"
                                        "QTreeWidget::item { padding: 4px 2px; border-bottom: 1px solid %2; }"
                                        "QTreeWidget::item:selected { background: #E8F0FD; color: %3; }")
                             .arg(theme::kBorder.name(), theme::kPage.name(), theme::kText.name()));
    list_->setMinimumHeight(260);
    layout->addWidget(list_, 1);

    auto* buttons = new QHBoxLayout;
    close_ = dialogButton(QStringLiteral("断开"), theme::kDanger, this);
    closeAll_ = dialogButton(QStringLiteral("全部断开"), theme::kDanger, this);
    auto* done = dialogButton(QStringLiteral("关闭"), theme::kPrimary, this);
    buttons->addWidget(close_);
    buttons->addWidget(closeAll_);
    buttons->addStretch();
    buttons->addWidget(done);
    layout->addLayout(buttons);

    connect(close_, &QPushButton::clicked, this, [this] { closeSelected(); });
    connect(closeAll_, &QPushButton::clicked, this, [this] { closeAll(); });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // Any change of the current row, including one made by select(), re-evaluates which buttons
    // are enabled.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { updateButtons(); });
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });
    refreshTimer_.start(Timing::current().connectionListRefreshInterval);

    // Only the width is fixed here; the zero height is raised to what the layout needs.
    resize(330, 0);
    // With nothing listed yet, both close buttons start disabled.
    updateButtons();
}

QList<ActiveConnection> ConnectionsDialog::ordered(QList<ActiveConnection> connections)
{
    // Totals 500 (id 7), 900 (id 3), 500 (id 2) come out as 900/3, 500/2, 500/7.
    std::stable_sort(connections.begin(), connections.end(), [](const ActiveConnection& a, const ActiveConnection& b) {
        if (a.totalBytes() != b.totalBytes())
            return a.totalBytes() > b.totalBytes();
        return a.id < b.id;
    });
    return connections;
}

QString ConnectionsDialog::ageText(qint64 seconds)
{
    // A negative age shows as 0秒.
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60)
        return QStringLiteral("%1秒").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1分%2秒").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    // From an hour up, seconds are dropped: 7380 seconds gives "2时03分".
    return QStringLiteral("%1时%2分").arg(seconds / 3600).arg(seconds % 3600 / 60, 2, 10, QLatin1Char('0'));
}

QCoro::Task<void> ConnectionsDialog::refresh()
{
    // A slow answer must not pile up calls behind it.
    if (refreshing_)
        co_return;
    refreshing_ = true;
    const QPointer<ConnectionsDialog> self(this);
    const std::optional<QList<ActiveConnection>> connections = co_await StatsMethodChannel::getConnections();
    // The dialog may have been closed and deleted while waiting; no member may be touched then.
    if (!self)
        co_return;
    refreshing_ = false;
    if (!connections) {
        status_->setText(QStringLiteral("无法获取活动连接"));
        // An empty list also clears the selection and disables both close buttons.
        showConnections({});
        co_return;
    }
    status_->setText(connections->isEmpty() ? QStringLiteral("暂无活动连接")
                                            : QStringLiteral("共 %1 个活动连接").arg(connections->size()));
    showConnections(ordered(*connections));
}

void ConnectionsDialog::showConnections(const QList<ActiveConnection>& connections)
{
    // The selection follows its connection, not its row.
    const std::optional<ActiveConnection> selected = selectedConnection();
    // shown_ must be replaced before the rows are built, because the button state and later
    // lookups read it.
    shown_ = connections;
    list_->clear();
    for (const ActiveConnection& connection : connections) {
        const QStringList texts = rowTexts(connection);
        auto* item = new QTreeWidgetItem(list_, {rowText(texts)});
        item->setData(0, kIdRole, connection.id);
        item->setData(0, kTextsRole, texts);
        item->setToolTip(0, plainToolTip(connection.target));
        // When the selected connection is no longer listed, no row becomes current and "断开" stays
        // disabled.
        if (selected && selected->id == connection.id)
            list_->setCurrentItem(item);
    }
    updateButtons();
}

std::optional<ActiveConnection> ConnectionsDialog::selectedConnection() const
{
    const QTreeWidgetItem* item = list_->currentItem();
    if (!item)
        return std::nullopt;
    // The row holds only the id; the full connection comes from shown_, the data of the last
    // refresh.
    const qint64 id = item->data(0, kIdRole).toLongLong();
    for (const ActiveConnection& connection : shown_)
        if (connection.id == id)
            return connection;
    return std::nullopt;
}

void ConnectionsDialog::updateButtons()
{
    close_->setEnabled(selectedConnection().has_value());
    closeAll_->setEnabled(!shown_.isEmpty());
}

QCoro::Task<void> ConnectionsDialog::closeSelected()
{
    // A copy taken before awaiting, so the log line below still has the target even if the dialog
    // is gone.
    const std::optional<ActiveConnection> connection = selectedConnection();
    if (!connection)
        co_return;
    const QPointer<ConnectionsDialog> self(this);
    const bool closed = co_await StatsMethodChannel::closeConnection(connection->id);
    AppLog::print((closed ? QStringLiteral("已断开连接: ") : QStringLiteral("断开连接失败: ")) + connection->target);
    if (self)
        co_await refresh();
}

QCoro::Task<void> ConnectionsDialog::closeAll()
{
    // A copy, because a timer refresh during the awaits below replaces shown_.
    const QList<ActiveConnection> listed = shown_;
    if (listed.isEmpty())
        co_return;
    const QPointer<ConnectionsDialog> self(this);
    int closed = 0;
    for (const ActiveConnection& connection : listed)
        closed += co_await StatsMethodChannel::closeConnection(connection.id) ? 1 : 0;
    // Logs successes out of attempts, such as "3/4".
    AppLog::print(QStringLiteral("已断开全部连接: %1/%2").arg(closed).arg(listed.size()));
    if (self)
        co_await refresh();
}

QList<QStringList> ConnectionsDialog::rows() const
{
    QList<QStringList> shown;
    for (int row = 0; row < list_->topLevelItemCount(); ++row)
        shown.append(list_->topLevelItem(row)->data(0, kTextsRole).toStringList());
    return shown;
}

QString ConnectionsDialog::statusText() const { return status_->text(); }

bool ConnectionsDialog::select(const QString& target)
{
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        // Matches the target exactly; value(0) gives an empty string for a row without stored
        // texts.
        if (list_->topLevelItem(row)->data(0, kTextsRole).toStringList().value(0) != target)
            continue;
        // The first matching row becomes current, which also updates the buttons through
        // currentItemChanged.
        list_->setCurrentItem(list_->topLevelItem(row));
        return true;
    }
    return false;
}

}  // namespace tavonix::app
