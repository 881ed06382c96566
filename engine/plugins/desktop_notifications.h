#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

namespace tavonix::engine::plugins {

// A passing notice: its title and its text as they are to be read (plain text, whatever characters
// they hold), the program's picture and how long the notice stays.
struct Notice {
    QString title;
    QString text;
    QString iconPath;  // absolute; empty for none
    int durationMs = 0;
};

// The desktop's own notification service, where the system has one apart from the tray icon.
class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;
    // Shows the notice with its texts as written; false when no service took it, so that the tray icon
    // shows it its own way.
    virtual QCoro::Task<bool> show(Notice notice) = 0;
};

// The system's own (chosen per OS); null where the tray icon's own messages are the desktop's notices.
std::unique_ptr<DesktopNotifications> systemDesktopNotifications();

}  // namespace tavonix::engine::plugins
