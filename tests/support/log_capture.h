#pragma once

#include "proxy/proxy_log.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tavonix::testing {

// Records the engine's log lines so tests can wait for and inspect them.
class LogCapture {
public:
    proxy::LogSink sink();

    // Waits until a line containing `text` appears; false after `timeout`.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until at least `times` lines contain `text`; false after `timeout`.
    bool waitForCount(const std::string& text, int times, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }
    std::vector<std::string> lines() const;
    std::string joined() const;

private:
    int countLocked(const std::string& text) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace tavonix::testing
