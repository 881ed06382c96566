#pragma once

#include "asio_support.h"
#include "proxy_log.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavonix::proxy {

// The lines one event loop writes, gathered and handed to the sink at the end of the loop's turn: a
// run of lines of one level goes out in one call, so a new connection's dozen lines cost one write
// instead of a dozen. Lines keep their order. Safe to add to and flush from any thread.
class LogBatch {
public:
    LogBatch(const LogSink& sink, asio::io_context& loop);
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

    void add(LogLevel level, std::string_view line);
    // Hands over what has gathered; the loop does it after every turn that wrote, stop once more.
    void flush();

private:
    struct Run {
        LogLevel level;
        std::string lines;
    };

    const LogSink& sink_;
    asio::io_context& loop_;
    // Held while the sink writes, so two flushes cannot swap their lines.
    std::mutex mutex_;
    std::vector<Run> runs_;
    bool flushPosted_ = false;
};

}  // namespace tavonix::proxy
