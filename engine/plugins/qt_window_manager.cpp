/*
 * Drives a top-level widget and turns its Qt events into named window events for listeners. An
 * event filter installed at construction sees close, show, hide, activation and state-change
 * events. Close requests are swallowed while prevent-close is set, unless destroy has set
 * destroying_ first. Minimise and restore are found by comparing with wasMinimized_, which the
 * constructor seeds. notify walks a copy of the listener list so that listeners may remove
 * themselves during delivery.
 */
#include "plugins/qt_window_manager.h"

#include <QCloseEvent>
#include <QEvent>
#include <QScreen>

#include <algorithm>

namespace tavonix::engine::plugins {

QtWindowManager::QtWindowManager(QWidget* window) : window_(window)
{
    window_->installEventFilter(this);
    // Seeds the baseline so that the first state change reports only a real minimise or restore.
    wasMinimized_ = window_->isMinimized();
}

QtWindowManager::~QtWindowManager()
{
    // If the widget was destroyed first, the QPointer is null and there is no filter left to
    // remove.
    if (window_)
        window_->removeEventFilter(this);
}

QCoro::Task<> QtWindowManager::ensureInitialized()
{
    // The runner creates the window before the module starts; there is nothing to wait for.
    co_return;
}

void QtWindowManager::setResizable(bool resizable)
{
    if (resizable) {
        window_->setMinimumSize(0, 0);
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // Pins the minimum and maximum to the current size; isResizable reads this back as equal
        // limits, so any window whose limits are equal counts as not resizable.
        window_->setFixedSize(window_->size());
    }
}

bool QtWindowManager::isResizable() const { return window_->minimumSize() != window_->maximumSize(); }

void QtWindowManager::setPreventClose(bool preventClose) { preventClose_ = preventClose; }

bool QtWindowManager::isPreventClose() const { return preventClose_; }

QCoro::Task<> QtWindowManager::waitUntilReadyToShow(WindowOptions options)
{
    // Limits first, so that a new size inside the new limits is not clamped by the old ones.
    if (options.minimumSize)
        window_->setMinimumSize(*options.minimumSize);
    if (options.maximumSize)
        window_->setMaximumSize(*options.maximumSize);
    if (options.size)
        window_->resize(*options.size);
    if (options.title)
        window_->setWindowTitle(*options.title);
    // Centring comes after the resize so that it uses the new frame size.
    if (options.center)
        centerOnScreen();
    co_return;
}

void QtWindowManager::show()
{
    // showNormal brings a minimised window back in its normal state.
    if (window_->isMinimized())
        window_->showNormal();
    else
        window_->show();
}

void QtWindowManager::focus()
{
    window_->raise();
    window_->activateWindow();
}

void QtWindowManager::hide() { window_->hide(); }

bool QtWindowManager::isVisible() const { return window_ && window_->isVisible(); }

QCoro::Task<> QtWindowManager::destroy()
{
    if (window_) {
        // Set before close so the filter lets this close pass even with prevent-close on.
        destroying_ = true;
        window_->close();
    }
    co_return;
}

void QtWindowManager::addListener(WindowListener* listener)
{
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void QtWindowManager::removeListener(WindowListener* listener) { std::erase(listeners_, listener); }

bool QtWindowManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_)
        return false;
    switch (event->type()) {
        case QEvent::Close:
            // A true result from interceptClose stops the close event before the window handles
            // it.
            return interceptClose(event);
        case QEvent::Show:
            notify(QStringLiteral("show"));
            break;
        case QEvent::Hide:
            notify(QStringLiteral("hide"));
            break;
        case QEvent::WindowActivate:
            notify(QStringLiteral("focus"));
            break;
        case QEvent::WindowDeactivate:
            notify(QStringLiteral("blur"));
            break;
        case QEvent::WindowStateChange:
            notifyStateChange();
            break;
        default:
            break;
    }
    return false;
}

bool QtWindowManager::interceptClose(QEvent* event)
{
    if (destroying_)
        return false;
    // Listeners hear "close" before the decision is made; with prevent-close off, the window goes
    // on closing after they return.
    notify(QStringLiteral("close"));
    if (!preventClose_)
        return false;
    // The event is marked refused and filtered out, so the widget's own close handling never runs.
    event->ignore();
    return true;
}

void QtWindowManager::notify(const QString& eventName)
{
    // A listener may remove itself (or another) while it is told.
    const std::vector<WindowListener*> snapshot = listeners_;
    for (WindowListener* listener : snapshot) {
        // Skips a listener that an earlier one removed during this same delivery.
        if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
            continue;
        listener->onWindowEvent(eventName);
        // After the generic event, named hooks run only for close, focus and blur.
        if (eventName == QLatin1String("close"))
            listener->onWindowClose();
        else if (eventName == QLatin1String("focus"))
            listener->onWindowFocus();
        else if (eventName == QLatin1String("blur"))
            listener->onWindowBlur();
    }
}

void QtWindowManager::notifyStateChange()
{
    const bool minimized = window_->isMinimized();
    // Window state changes such as maximising also arrive here; only a change in the minimised
    // state is reported.
    if (minimized == wasMinimized_)
        return;
    wasMinimized_ = minimized;
    notify(minimized ? QStringLiteral("minimize") : QStringLiteral("restore"));
}

void QtWindowManager::centerOnScreen()
{
    const QScreen* screen = window_->screen();
    if (!screen)
        return;
    QRect frame = window_->frameGeometry();
    // availableGeometry leaves out the desktop's panels, so the frame, decorations included, is
    // centred in the usable area.
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
}

}  // namespace tavonix::engine::plugins
