#pragma once

#include "plugins/window_listener.h"
#include "plugins/window_options.h"

#include <QCoroTask>

namespace tavonix::engine::plugins {

// The main window as the application module sees it. All operations run on the GUI thread.
// The tasks are eager: they have done their work when they return unless noted, so a caller
// that does not need to wait may drop them.
class WindowManager {
public:
    virtual ~WindowManager() = default;

    // Completes once the window exists and takes the other operations. Await it first.
    virtual QCoro::Task<> ensureInitialized() = 0;

    // false fixes the window at its current size (the user cannot resize it); true lets the user
    // resize it again between no minimum and no maximum.
    virtual void setResizable(bool resizable) = 0;
    virtual bool isResizable() const = 0;

    // true: closing the window (title-bar button, window menu, Alt+F4) only raises the "close"
    // event and the window stays. false (the start value): closing the window ends the program.
    virtual void setPreventClose(bool preventClose) = 0;
    virtual bool isPreventClose() const = 0;

    // Applies `options` (size, size limits, centring, title) and completes when the window can
    // be shown. It does not show the window; call show() (and focus()) after it.
    virtual QCoro::Task<> waitUntilReadyToShow(WindowOptions options) = 0;

    // Shows the window in its normal state, also when it was minimised.
    virtual void show() = 0;
    // Raises the window and asks the desktop to make it the active window.
    virtual void focus() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;

    // Closes the window for good, whatever prevent-close says. The program's event loop then
    // ends and the native teardown (local proxy stopped, system proxy and DNS restored) runs once
    // control returns to the loop. Completes when the window has closed; a caller that ends the
    // process right after it skips that teardown.
    virtual QCoro::Task<> destroy() = 0;

    // Listeners are not owned; remove one before it goes away.
    virtual void addListener(WindowListener* listener) = 0;
    virtual void removeListener(WindowListener* listener) = 0;
};

}  // namespace tavonix::engine::plugins
