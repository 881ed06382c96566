#include "plugins/desktop_notifications.h"

namespace tavonix::engine::plugins {

// Windows: the tray icon's balloon is the desktop's notice, and it shows its texts as plain text.
std::unique_ptr<DesktopNotifications> systemDesktopNotifications() { return nullptr; }

}  // namespace tavonix::engine::plugins
