#pragma once

// Runs a QCoro task to its end on a local event loop, with a watchdog: a task still running after the
// limit fails the test run at once instead of hanging it.
#include <QCoroSignal>
#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace tavonix::app {

namespace testsupport {

using namespace std::chrono_literals;

// Resumes once `done` holds, looking every few milliseconds.
inline QCoro::Task<void> pollUntil(std::function<bool()> done)
{
    while (!done()) {
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(5ms);
        co_await qCoro(&tick, &QTimer::timeout);
    }
}

template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = 30s)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
        watchdog.start(limit);
        loop.exec();
    }
    if (!done) {
        std::fprintf(stderr, "watchdog: task still running after %lld ms\n", static_cast<long long>(limit.count()));
        std::abort();
    }
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

}  // namespace testsupport

}  // namespace tavonix::app
