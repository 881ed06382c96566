#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tavonix::app {

namespace testsupport {

// Turns the event loop until `done` holds; false when `limit` passed first.
inline bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline void turnFor(std::chrono::milliseconds duration)
{
    turnUntil([] { return false; }, duration);
}

}  // namespace testsupport

}  // namespace tavonix::app
