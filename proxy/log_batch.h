#pragma once

#include "asio_support.h"
#include "proxy_log.h"

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavonix::proxy {

// The lines one event loop writes, gathered for a short while and then handed to the sink: a run of
// lines of one level goes out in one call, so under load the lines of many connections cost one write
// instead of one each. Lines keep their order. Safe to add to and flush from any thread.
class LogBatch {
public:
    // Lines are handed over at most this long after the first of a batch: short enough to read as live.
    static constexpr std::chrono::milliseconds kGatherTime{50};

    LogBatch(const LogSink& sink, asio::io_context& loop);
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

    void add(LogLevel level, std::string_view line);
    // Hands over what has gathered; the loop does it kGatherTime after a batch's first line.
    void flush();
    // Drops the pending wait, so the loop can end at once; a flush after the loop has ended writes the rest.
    void stopWaiting();

private:
    void flushLater();

    struct Run {
        LogLevel level;
        std::string lines;
    };

    const LogSink& sink_;
    asio::io_context& loop_;
    // Only the loop's thread touches these two.
    asio::steady_timer gatherTimer_;
    bool stopping_ = false;
    // Held while the sink writes, so two flushes cannot swap their lines.
    std::mutex mutex_;
    std::vector<Run> runs_;
    bool flushPending_ = false;
};

}  // namespace tavonix::proxy
