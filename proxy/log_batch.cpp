#include "log_batch.h"

namespace tavonix::proxy {

LogBatch::LogBatch(const LogSink& sink, asio::io_context& loop) : sink_(sink), loop_(loop) {}

void LogBatch::add(LogLevel level, std::string_view line)
{
    std::lock_guard lock(mutex_);
    if (!runs_.empty() && runs_.back().level == level) {
        runs_.back().lines.append(1, '\n').append(line);
    } else {
        runs_.push_back({level, std::string(line)});
    }
    if (flushPosted_)
        return;
    flushPosted_ = true;
    // Queued behind the completions of this turn: they add their lines first.
    asio::post(loop_, [this] { flush(); });
}

void LogBatch::flush()
{
    std::lock_guard lock(mutex_);
    flushPosted_ = false;
    for (const Run& run : runs_)
        sink_(run.level, run.lines);
    runs_.clear();
}

}  // namespace tavonix::proxy
