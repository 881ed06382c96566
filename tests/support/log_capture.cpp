/*
 * Collects log output into a vector of lines guarded by one mutex, so an engine thread can write
 * while a test thread waits on it. The sink splits each call into lines and tags them by level,
 * then wakes every waiter through the condition variable. The waits recheck their whole search
 * under the lock, so a line logged before the call also counts.
 */
#include "log_capture.h"

#include <algorithm>

namespace tavonix::testing {

proxy::LogSink LogCapture::sink()
{
    return [this](proxy::LogLevel level, std::string_view lines) {
        // An event loop hands over several lines in one call.
        {
            std::lock_guard lock(mutex_);
            for (std::size_t start = 0;;) {
                const std::size_t end = lines.find('\n', start);
                // Each piece gets a level tag: "a\nb" at Error gives "E a" and "E b", and a
                // trailing newline adds an empty "I " or "E " entry.
                lines_.push_back((level == proxy::LogLevel::Error ? "E " : "I ")
                                 + std::string(lines.substr(start, end - start)));
                if (end == std::string_view::npos)
                    break;
                start = end + 1;
            }
        }
        // Waiters are woken after the lock is released, so they can take it at once.
        changed_.notify_all();
    };
}

bool LogCapture::waitFor(const std::string& text, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // wait_for runs the predicate before sleeping and after each wake, and returns its last result
    // when the time runs out.
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    });
}

bool LogCapture::waitForCount(const std::string& text, int times, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return countLocked(text) >= times; });
}

int LogCapture::count(const std::string& text) const
{
    std::lock_guard lock(mutex_);
    return countLocked(text);
}

int LogCapture::countLocked(const std::string& text) const
{
    return static_cast<int>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string LogCapture::joined() const
{
    std::string all;
    // lines() hands back a copy, so the mutex is not held while joining.
    for (const auto& line : lines())
        all += line + "\n";
    return all;
}

}  // namespace tavonix::testing
