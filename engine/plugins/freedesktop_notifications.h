#pragma once

#include "plugins/desktop_notifications.h"

#include <QDBusConnection>
#include <QStringList>

namespace tavonix::engine::plugins {

// Linux: notices through org.freedesktop.Notifications on the session bus. Qt's tray icon hands its
// message to that server as it is, and a server that reads markup in the body ("body-markup") would
// take a "<" or "&" of an outside text (a target, a server title, the service's message) as markup:
// the text went missing or came out as something else. Here the body is escaped for such a server
// and left as it is for the others, which show it literally.
class FreedesktopNotifications : public DesktopNotifications {
public:
    explicit FreedesktopNotifications(QDBusConnection bus);

    QCoro::Task<bool> show(Notice notice) override;

    // The body a server with these capabilities shows as `text`.
    static QString bodyFor(const QString& text, const QStringList& capabilities);

private:
    static constexpr int kCallTimeoutMs = 5000;

    QDBusConnection bus_;
};

}  // namespace tavonix::engine::plugins
