#include "plugins/freedesktop_notifications.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QScopeGuard>
#include <QUrl>
#include <QVariantMap>

namespace tavonix::engine::plugins {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage methodCall(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

// Waits on the GUI thread's event loop, not in a blocking call: the server may be slow to answer. The
// watcher is deleted later, not with this frame: it is still emitting "finished" while the coroutine
// goes on from there, and deleting it inside its own signal corrupted the heap.
QCoro::Task<QDBusMessage> replyTo(QDBusConnection bus, QDBusMessage call, int timeoutMs)
{
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs));
    const auto release = qScopeGuard([watcher] { watcher->deleteLater(); });
    if (!watcher->isFinished())
        co_await qCoro(watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher->reply();
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}

QString FreedesktopNotifications::bodyFor(const QString& text, const QStringList& capabilities)
{
    if (!capabilities.contains(QStringLiteral("body-markup")))
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return escaped;
}

QCoro::Task<bool> FreedesktopNotifications::show(Notice notice)
{
    const QDBusConnection bus = bus_;  // the frame may outlive this object while it waits
    // Asked each time: the server can be replaced while the program runs.
    const QDBusMessage askCapabilities = methodCall(QStringLiteral("GetCapabilities"));
    const QDBusMessage capabilities = co_await replyTo(bus, askCapabilities, kCallTimeoutMs);
    if (capabilities.type() != QDBusMessage::ReplyMessage || capabilities.arguments().isEmpty())
        co_return false;

    QDBusMessage notify = methodCall(QStringLiteral("Notify"));
    // The summary is plain text for every server; only the body may be read as markup.
    notify << QCoreApplication::applicationName() << 0u
           << (notice.iconPath.isEmpty() ? QString() : QUrl::fromLocalFile(notice.iconPath).toString()) << notice.title
           << bodyFor(notice.text, capabilities.arguments().constFirst().toStringList()) << QStringList()
           << QVariantMap() << notice.durationMs;
    const QDBusMessage shown = co_await replyTo(bus, notify, kCallTimeoutMs);
    co_return shown.type() == QDBusMessage::ReplyMessage;
}

std::unique_ptr<DesktopNotifications> systemDesktopNotifications()
{
    return std::make_unique<FreedesktopNotifications>(QDBusConnection::sessionBus());
}

}  // namespace tavonix::engine::plugins
