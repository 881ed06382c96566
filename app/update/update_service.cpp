/*
 * Checks the service's update manifest and offers a newer build. checkForUpdates skips the check
 * when the last recorded check time is less than an hour old; otherwise it goes on, as
 * forceCheckForUpdates always does, to performUpdateCheck. That step fetches and validates the
 * manifest, compares its version with AppConstants::version, and passes an Offer to
 * showUpdateDialog while the asking object still exists. The dialog's update button goes through
 * launchUrlDirectly, which lets only https addresses with a host reach the attached UrlLauncher.
 * The launcher and the optional presenter are process-wide statics that stay unset until their
 * setters are called.
 */
#include "update/update_service.h"

#include "account/service_http_client.h"
#include "common/app_constants.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "engine/plugins/url_launcher.h"
#include "settings/settings_store.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace tavonix::app {

namespace {

// 3 600 000 ms, the minimum gap between two non-forced checks.
constexpr qint64 kHourMs = 3600 * 1000;

// Returns a reference so that attachUrlLauncher can assign through it; the pointer is null until a
// launcher is attached.
tavonix::engine::plugins::UrlLauncher*& urlLauncher()
{
    static tavonix::engine::plugins::UrlLauncher* launcher = nullptr;
    return launcher;
}

UpdateService::DialogPresenter& dialogPresenter()
{
    static UpdateService::DialogPresenter presenter;
    return presenter;
}

QJsonValue requireMember(const QJsonObject& manifest, const QString& key)
{
    const QJsonValue value = manifest.value(key);
    // An undefined member and a null member both count as missing.
    if (value.isUndefined() || value.isNull())
        throw AppException(QStringLiteral("更新清单缺少 \"") + key + QStringLiteral("\""));
    return value;
}

qint64 requireInteger(const QJsonObject& manifest, const QString& key)
{
    const QJsonValue value = requireMember(manifest, key);
    const double number = value.toDouble();
    // JSON numbers are doubles here: 12.0 passes and returns 12, while 12.5, "12" or true throw.
    if (!value.isDouble() || number != static_cast<double>(static_cast<qint64>(number)))
        throw AppException(QStringLiteral("更新清单的 \"") + key + QStringLiteral("\" 不是整数"));
    return static_cast<qint64>(number);
}

QString requireText(const QJsonObject& manifest, const QString& key)
{
    const QJsonValue value = requireMember(manifest, key);
    if (!value.isString())
        throw AppException(QStringLiteral("更新清单的 \"") + key + QStringLiteral("\" 不是文本"));
    return value.toString();
}

QJsonObject parseManifest(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &error);
    // A parse failure becomes an AppException, which performUpdateCheck catches and logs.
    if (error.error != QJsonParseError::NoError)
        throw AppException(QStringLiteral("FormatException: ") + error.errorString());
    // Valid JSON whose top level is an array or a scalar is rejected as well.
    if (!document.isObject())
        throw AppException(QStringLiteral("更新清单不是 JSON 对象"));
    return document.object();
}

QLabel* wrappedLabel(const QString& text, bool bold, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The manifest comes from the network: its texts are shown as they are, never as markup or links.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The user can select and copy the text, but it opens nothing.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

// As tall as the notes need, up to a bound past which they scroll: short notes leave no empty space.
void fitToContent(QDialog* dialog, QScrollArea* scroll, QWidget* content)
{
    constexpr int kDialogWidth = 300;
    constexpr int kMaxContentHeight = 360;
    const QMargins margins = dialog->layout()->contentsMargins();
    const int contentWidth = kDialogWidth - margins.left() - margins.right();
    QLayout* contentLayout = content->layout();
    // Word-wrapped labels get taller as they get narrower, so the height is asked for at the
    // dialog's inner width: with margins of 10 on each side, 300 - 20 = 280.
    const int contentHeight = contentLayout->hasHeightForWidth() ? contentLayout->heightForWidth(contentWidth)
                                                                 : contentLayout->sizeHint().height();
    // Notes needing 500px get a 360px scroll area and scroll; notes needing 120px get exactly
    // 120px.
    scroll->setFixedHeight(std::min(contentHeight, kMaxContentHeight));
    // This must come after the fixed height, so that sizeHint already includes it.
    dialog->resize(kDialogWidth, dialog->sizeHint().height());
}

// The dialog that announces a newer build. Modal to the window, closed only by its two buttons.
void openUpdateDialog(QWidget* parent, const UpdateService::Offer& offer)
{
    // CustomizeWindowHint drops the default title-bar buttons, and WindowTitleHint puts the title
    // back, which leaves no close button in the frame.
    auto* dialog = new QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Either button's close() deletes the dialog; nothing else keeps a pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("发现新版本"));
    dialog->setModal(true);

    // Created without a parent; setWidget below hands ownership to the scroll area.
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->addWidget(wrappedLabel(QStringLiteral("新版本: ") + QString::number(offer.version), true, content));
    contentLayout->addWidget(wrappedLabel(QStringLiteral("更新日期: ") + offer.lastUpdate, false, content));
    contentLayout->addWidget(wrappedLabel(QStringLiteral("更新内容:"), true, content));
    contentLayout->addWidget(wrappedLabel(offer.note, false, content));
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* later = buttons->addButton(QStringLiteral("稍后再说"), QDialogButtonBox::RejectRole);
    QPushButton* update = buttons->addButton(QStringLiteral("立即更新"), QDialogButtonBox::AcceptRole);
    later->setAccessibleName(later->text());
    update->setAccessibleName(update->text());
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::close);
    // The address is copied into the lambda because offer is a reference that ends when this
    // function returns.
    const QString address = offer.downloadUrl;
    QObject::connect(update, &QPushButton::clicked, dialog, [dialog, address] {
        dialog->close();
        UpdateService::launchUrlDirectly(address);
    });

    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(scroll);
    layout->addWidget(buttons);
    fitToContent(dialog, scroll, content);
    // open() shows the dialog window-modal and returns at once.
    dialog->open();
}

}  // namespace

// Only the pointer is stored, so the launcher must outlive every later launchUrlDirectly.
void UpdateService::attachUrlLauncher(tavonix::engine::plugins::UrlLauncher& launcher) { urlLauncher() = &launcher; }

// showUpdateDialog tests the presenter as a bool, so an empty function brings back the built-in
// dialog.
void UpdateService::setDialogPresenter(DialogPresenter presenter) { dialogPresenter() = std::move(presenter); }

QCoro::Task<void> UpdateService::checkForUpdates(QObject* context)
{
    // The QPointer becomes null if the context is deleted while the coroutine waits.
    QPointer<QObject> screen(context);
    if (!co_await shouldCheckForUpdates()) {
        AppLog::print(QStringLiteral("最近已经检查过更新，跳过检查"));
        co_return;
    }
    co_await performUpdateCheck(screen);
}

QCoro::Task<void> UpdateService::forceCheckForUpdates(QObject* context)
{
    AppLog::print(QStringLiteral("强制执行更新检查..."));
    co_await performUpdateCheck(context);
}

QCoro::Task<bool> UpdateService::shouldCheckForUpdates()
{
    SettingsStore* store = co_await SettingsStore::instance();
    const std::optional<qint64> lastCheck = store->getInt(SettingsKeys::lastUpdateCheckTime);
    if (!lastCheck)
        co_return true;
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - *lastCheck;
    // A last check 59 minutes ago gives 3 540 000 ms, which is below 3 600 000, so the check is
    // skipped.
    co_return elapsed >= kHourMs;
}

QCoro::Task<void> UpdateService::performUpdateCheck(QObject* context)
{
    const QPointer<QObject> screen(context);
    AppLog::print(QStringLiteral("正在检查新版本..."));
    AppLog::print(QStringLiteral("当前平台: %1, 当前版本: %2")
                      .arg(QString::fromLatin1(AppConstants::platform))
                      .arg(AppConstants::version));
    try {
        const HttpAnswer answer = co_await ServiceHttpClient::get(
            ServiceHttpClient::serviceUrl(AppConstants::updateManifestPath()), {}, ServiceHttpClient::noTimeout);
        // A non-200 answer shows nothing and throws nothing, and the check time is still recorded.
        if (answer.statusCode == 200) {
            const QJsonObject manifest = parseManifest(answer.body);
            const qint64 version = requireInteger(manifest, QStringLiteral("vsersion"));
            AppLog::print(QStringLiteral("检测到新版本: ") + QString::number(version));
            // The text members are read only for a newer version and a live screen, so a current
            // manifest without "note" does not throw.
            if (version > AppConstants::version && screen) {
                const Offer offer{version, requireText(manifest, QStringLiteral("note")),
                                  requireText(manifest, QStringLiteral("download_url")),
                                  requireText(manifest, QStringLiteral("last_update"))};
                showUpdateDialog(screen, offer);
            }
        }
        // Reached only when no exception was thrown, so a failed check is tried again on the next
        // checkForUpdates.
        updateLastCheckTime();
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("检查更新时出错: ") + AppException::textOf(error));
    }
}

QCoro::Task<void> UpdateService::updateLastCheckTime()
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        co_await store->setInt(SettingsKeys::lastUpdateCheckTime, QDateTime::currentMSecsSinceEpoch());
        AppLog::print(QStringLiteral("已更新最后检查更新时间: ")
                      + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("检查更新时出错: ") + AppException::textOf(error));
    }
}

void UpdateService::showUpdateDialog(QObject* context, const Offer& offer)
{
    // A non-empty presenter replaces the built-in dialog entirely.
    if (const DialogPresenter& presenter = dialogPresenter()) {
        presenter(context, offer);
        return;
    }
    auto* widget = qobject_cast<QWidget*>(context);
    // A context that is not a widget leaves the dialog without a parent window.
    openUpdateDialog(widget ? widget->window() : nullptr, offer);
}

QCoro::Task<void> UpdateService::launchUrlDirectly(QString address)
{
    try {
        const QUrl url(address);
        // The scheme check runs before the launcher is consulted, so a refused address is logged
        // even when no launcher is attached.
        if (!isWebAddress(url)) {
            AppLog::print(QStringLiteral("拒绝打开非HTTPS地址: ") + address);
            co_return;
        }
        if (!urlLauncher())
            throw std::runtime_error("MissingPluginException: no URL launcher attached");
        co_await urlLauncher()->launchUrl(url);  // an address no handler takes is not reported
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("无法打开URL: ") + AppException::textOf(error));
    }
}

bool UpdateService::isWebAddress(const QUrl& address)
{
    return address.isValid() && !address.host().isEmpty() && address.scheme().toLower() == QStringLiteral("https");
}

}  // namespace tavonix::app
