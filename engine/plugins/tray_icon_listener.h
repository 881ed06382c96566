#pragma once

#include <QString>

namespace tavonix::engine::plugins {

// Receives the tray icon's events by name: "click" (primary button), "right-click" (context
// button), "double-click", "middle-click".
class TrayIconListener {
public:
    virtual ~TrayIconListener() = default;
    virtual void onTrayIconEvent(const QString& eventName) = 0;
};

}  // namespace tavonix::engine::plugins
