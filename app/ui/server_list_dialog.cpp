/*
 * Builds a modal dialog that lists the catalogue's servers under a fixed first row for automatic
 * choice, and keeps the user's pick. load() fetches the catalogue, fills the rows through
 * showServers, then runs the TCP speed test and writes each host's result through showLatencies.
 * Every row after the first carries its host under kHostRole on the title column; the automatic
 * row carries none, which is how pickedChoice tells the two apart. confirm() saves the pick
 * through ServerPreference, then emits choiceChanged and closes. The constructor shows only the
 * automatic row; nothing is fetched until load() is called.
 */
#include "ui/server_list_dialog.h"

#include "common/app_exception.h"
#include "connection/server_catalogue.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tavonix::app {

namespace {

constexpr int kTitleColumn = 0;
constexpr int kTimeColumn = 1;
// The host is stored on the title column under this role; the automatic row never gets one, so
// reading it there yields an empty string.
constexpr int kHostRole = Qt::UserRole;

// Connect times up to this many milliseconds read as good, up to the second bound as fair.
constexpr int kFastMs = 150;
constexpr int kFairMs = 400;

// Unreachable servers and anything slower than kFairMs share the danger colour, e.g. 120 ms reads
// as connected, 300 ms as the in-between colour, 500 ms as danger.
QColor latencyColour(int score)
{
    if (score >= ServerSpeedTest::kUnreachableScore)
        return theme::kDanger;
    if (score <= kFastMs)
        return theme::kConnected;
    if (score <= kFairMs)
        return QColor(0xC7, 0x7C, 0x02);
    return theme::kDanger;
}

// A flat text button, bold in the primary colour when primary and muted otherwise; the disabled
// rule is what greys out "重新测速" while a load runs.
QPushButton* dialogButton(const QString& text, bool primary, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 6px 12px;"
                       " font-size: 14px; %2 } QPushButton:disabled { color: %3; }")
            .arg(primary ? theme::kPrimary.name() : theme::kMutedText.name(),
                 primary ? QStringLiteral("font-weight: bold;") : QString(), theme::kBorder.name()));
    return button;
}

}  // namespace

// Only builds the widgets; current_ is kept so that markCurrentChoice can preselect the saved host
// after every refill of the list.
ServerListDialog::ServerListDialog(std::optional<ServerPreference::Choice> current, QWidget* parent)
    : QDialog(parent), current_(std::move(current))
{
    setModal(true);
    setWindowTitle(QStringLiteral("选择服务器"));
    setAccessibleName(windowTitle());
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 16, 12);
    layout->setSpacing(10);

    auto* heading = new QLabel(windowTitle(), this);
    heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: bold; color: %1;").arg(theme::kText.name()));
    layout->addWidget(heading);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);  // it may carry the service's error text
    status_->setAccessibleName(QStringLiteral("测速状态"));
    status_->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(theme::kMutedText.name()));
    layout->addWidget(status_);

    list_ = new QTreeWidget(this);
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("服务器"), QStringLiteral("连接延迟")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAccessibleName(QStringLiteral("服务器列表"));
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(kTitleColumn, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(kTimeColumn, QHeaderView::ResizeToContents);
    list_->setStyleSheet(QStringLiteral("QTreeWidget { border: 1px solid %1; font-size: 14px; outline: 0; }"
                                        "QTreeWidget::item { padding: 7px 4px; }"
                                        "QTreeWidget::item:selected { background: #E8F0FD; color: %2; }")
                             .arg(theme::kBorder.name(), theme::kText.name()));
    layout->addWidget(list_, 1);

    auto* buttons = new QHBoxLayout;
    remeasure_ = dialogButton(QStringLiteral("重新测速"), false, this);
    auto* cancel = dialogButton(QStringLiteral("取消"), false, this);
    ok_ = dialogButton(QStringLiteral("确定"), true, this);
    buttons->addWidget(remeasure_);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok_);
    layout->addLayout(buttons);

    // The returned task is not awaited here; the loading_ guard in load() keeps overlapping
    // measurements out.
    connect(remeasure_, &QPushButton::clicked, this, [this] { load(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_, &QPushButton::clicked, this, [this] { confirm(); });
    // A double click first makes the clicked row current, so confirm() saves that row.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { confirm(); });

    // Zero height is a placeholder: fitToRows sets the real height from the rows.
    resize(320, 0);
    showServers({});
}

// For example 23 gives "23 ms"; any score at or above kUnreachableScore gives the unreachable text
// instead of a number.
QString ServerListDialog::latencyText(int score)
{
    if (score >= ServerSpeedTest::kUnreachableScore)
        return QStringLiteral("无法连接");
    return QString::number(score) + QStringLiteral(" ms");
}

QCoro::Task<void> ServerListDialog::load()
{
    // A second call while one is running returns at once, on top of the button being disabled.
    if (loading_)
        co_return;
    loading_ = true;
    remeasure_->setEnabled(false);
    // The dialog can be closed and deleted while a co_await is pending, so after each one the
    // guard is checked before any member is touched.
    const QPointer<ServerListDialog> self(this);
    try {
        setStatus(QStringLiteral("正在获取服务器列表..."));
        const QJsonObject catalogue = co_await ServerCatalogue::getServerList();
        if (!self)
            co_return;
        // A missing or non-array "servers" value gives an empty array, leaving only the automatic
        // row.
        const QJsonArray servers = catalogue.value(QStringLiteral("servers")).toArray();
        // Rows appear with their "testing" text before the speed test starts, so the list is
        // visible while it runs.
        showServers(servers);
        setStatus(QStringLiteral("正在测速（TCP连接）..."));
        const ServerSpeedTest::SpeedResults results = co_await ServerSpeedTest::testServerSpeed(servers);
        if (!self)
            co_return;
        showLatencies(results);
        setStatus(QStringLiteral("自动：每次连接前测速，选用最快的服务器"));
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        // Only std::exception is caught; the status label is plain text, so the service's message
        // is shown as is.
        setStatus(QStringLiteral("获取服务器列表失败: ") + AppException::textOf(error));
    }
    // Reached only while the dialog still exists; the early returns above leave these members
    // alone.
    loading_ = false;
    remeasure_->setEnabled(true);
}

void ServerListDialog::showServers(const QJsonArray& servers)
{
    // Clearing drops the selection too, which is why markCurrentChoice runs again at the end.
    list_->clear();
    auto* automatic = new QTreeWidgetItem(list_, {QString::fromUtf8(kAutomaticTitle), QStringLiteral("—")});
    automatic->setTextAlignment(kTimeColumn, Qt::AlignRight | Qt::AlignVCenter);
    for (const QJsonValue& value : servers) {
        const QJsonObject entry = value.toObject();
        const QString host = entry.value(QStringLiteral("host")).toString();
        // Entries without a host are skipped, so a row's index need not match its position in the
        // catalogue.
        if (host.isEmpty())
            continue;
        auto* item =
            new QTreeWidgetItem(list_, {ServerCatalogue::ensureCorrectEncoding(entry.value(QStringLiteral("title"))),
                                        QStringLiteral("测速中...")});
        item->setData(kTitleColumn, kHostRole, host);
        item->setTextAlignment(kTimeColumn, Qt::AlignRight | Qt::AlignVCenter);
        item->setForeground(kTimeColumn, theme::kMutedText);
    }
    // If the saved host is absent from this list, the automatic row stays selected.
    markCurrentChoice();
    fitToRows();
}

// As tall as the rows need, up to a bound past which the list scrolls.
void ServerListDialog::fitToRows()
{
    // Rows are uniform in height, so the first row's height times the count gives the list's body;
    // e.g. a 24-pixel header, 3 rows of 30 and a 1-pixel frame give 24 + 90 + 2 + 6 = 122.
    constexpr int kMaxListHeight = 320;
    const int rows = list_->topLevelItemCount();
    list_->doItemsLayout();  // rows measured as drawn, with the style sheet's padding
    const int rowHeight = rows > 0 ? list_->visualItemRect(list_->topLevelItem(0)).height() : 0;
    const int height = list_->header()->sizeHint().height() + rows * rowHeight + 2 * list_->frameWidth() + 6;
    // Past 320 pixels the list keeps that height and scrolls.
    list_->setFixedHeight(std::min(height, kMaxListHeight));
    // The layout is activated first so sizeHint already reflects the new fixed list height when
    // the dialog is resized to it, with its width kept.
    layout()->activate();
    resize(width(), sizeHint().height());
}

void ServerListDialog::showLatencies(const ServerSpeedTest::SpeedResults& results)
{
    // Starts at row 1 to skip the automatic row; each row searches all results for its host, a
    // host missing from them keeps its "testing" text, and if a host appears twice the later entry
    // is the one shown.
    for (int row = 1; row < list_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        const QString host = item->data(kTitleColumn, kHostRole).toString();
        for (const auto& [testedHost, score] : results) {
            if (testedHost != host)
                continue;
            item->setText(kTimeColumn, latencyText(score));
            item->setForeground(kTimeColumn, latencyColour(score));
        }
    }
}

void ServerListDialog::markCurrentChoice()
{
    // Defaults to the automatic row; with no current choice the loop does not run.
    QTreeWidgetItem* current = list_->topLevelItem(0);
    for (int row = 1; current_ && row < list_->topLevelItemCount(); ++row)
        if (list_->topLevelItem(row)->data(kTitleColumn, kHostRole).toString() == current_->host)
            current = list_->topLevelItem(row);
    list_->setCurrentItem(current);
}

void ServerListDialog::setStatus(const QString& text) { status_->setText(text); }

// The automatic row comes first, with "—" in its time column.
QList<QPair<QString, QString>> ServerListDialog::rows() const
{
    QList<QPair<QString, QString>> shown;
    for (int row = 0; row < list_->topLevelItemCount(); ++row)
        shown.append({list_->topLevelItem(row)->text(kTitleColumn), list_->topLevelItem(row)->text(kTimeColumn)});
    return shown;
}

// Selects the first row whose shown title matches exactly; with no match the selection is left as
// it was and false is returned.
bool ServerListDialog::pick(const QString& title)
{
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        if (list_->topLevelItem(row)->text(kTitleColumn) != title)
            continue;
        list_->setCurrentItem(list_->topLevelItem(row));
        return true;
    }
    return false;
}

std::optional<ServerPreference::Choice> ServerListDialog::pickedChoice() const
{
    const QTreeWidgetItem* item = list_->currentItem();
    const QString host = item ? item->data(kTitleColumn, kHostRole).toString() : QString();
    // No current row, or the automatic row, gives nullopt, which stands for the automatic choice.
    if (host.isEmpty())
        return std::nullopt;
    return ServerPreference::Choice{host, item->text(kTitleColumn)};
}

QCoro::Task<void> ServerListDialog::confirm()
{
    const std::optional<ServerPreference::Choice> choice = pickedChoice();
    const QPointer<ServerListDialog> self(this);
    // The choice is saved before the signal and the close, and nullopt is saved as well when
    // automatic is picked.
    co_await ServerPreference::save(choice);
    // If the dialog was destroyed while saving, the save still happened but no signal is sent and
    // nothing is accepted.
    if (!self)
        co_return;
    emit choiceChanged(choice);
    accept();
}

}  // namespace tavonix::app
