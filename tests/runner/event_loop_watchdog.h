#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// Runs the event loop until `done` holds or the time limit passes; false means the limit hit
// (the test fails instead of hanging).
inline bool runEventLoopUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Awaits a task on the event loop with a time limit; nullopt when it did not finish.
template <typename T>
std::optional<T> awaitWithWatchdog(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    std::optional<T> result;
    auto waiter = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
    auto running = waiter();
    runEventLoopUntil([&] { return result.has_value(); }, limit);
    return result;
}

inline bool awaitWithWatchdog(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    bool finished = false;
    auto waiter = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        finished = true;
    };
    auto running = waiter();
    return runEventLoopUntil([&] { return finished; }, limit);
}
