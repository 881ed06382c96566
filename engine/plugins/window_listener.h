#pragma once

#include <QString>

namespace tavonix::engine::plugins {

// Receives the main window's events (WindowManager::addListener). Every event arrives at
// onWindowEvent with its name; the named operations are called after it for the events that
// have one. Override only what you act on.
//
// Event names: "close" (the user asked to close: title-bar button, window menu, Alt+F4),
// "focus", "blur", "show", "hide", "minimize", "restore".
class WindowListener {
public:
    virtual ~WindowListener() = default;

    virtual void onWindowEvent(const QString& eventName) { (void)eventName; }
    // With prevent-close set the window is still there when this runs; without it, it is closing.
    virtual void onWindowClose() {}
    // The window became the active window again (the user came back to the program).
    virtual void onWindowFocus() {}
    virtual void onWindowBlur() {}
};

}  // namespace tavonix::engine::plugins
