#include "session_end_watch.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <windows.h>

namespace tavonix::runner {

// Windows asks every top-level window whether the session may end (WM_QUERYENDSESSION) and then
// tells it that it ends (WM_ENDSESSION); once the latter is answered the process may be ended at
// any moment, so the teardown runs before the answer. The question itself is left to the toolkit:
// a session whose end another program cancels keeps its connection.
struct SessionEndWatch::Watcher : QAbstractNativeEventFilter {
    std::function<void(const std::string&)> onEnd;
    bool ended = false;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam != FALSE && !ended) {
            ended = true;
            onEnd("会话结束");
        }
        return false;
    }
};

SessionEndWatch::SessionEndWatch(std::function<void(const std::string& reason)> onEnd)
    : watcher_(std::make_unique<Watcher>())
{
    watcher_->onEnd = std::move(onEnd);
    QCoreApplication::instance()->installNativeEventFilter(watcher_.get());
}

SessionEndWatch::~SessionEndWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(watcher_.get());
}

}  // namespace tavonix::runner
