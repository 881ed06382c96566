#include "log_batch.h"

namespace tavonix::proxy {

LogBatch::LogBatch(const LogSink& sink, asio::io_context& loop) : sink_(sink), loop_(loop), gatherTimer_(loop) {}

void LogBatch::add(LogLevel level, std::string_view line)
{
    std::lock_guard lock(mutex_);
    if (!runs_.empty() && runs_.back().level == level) {
        runs_.back().lines.append(1, '\n').append(line);
    } else {
        runs_.push_back({level, std::string(line)});
    }
    if (flushPending_)
        return;
    flushPending_ = true;
    // The timer belongs to the loop's thread, and a line may come from another one.
    asio::post(loop_, [this] { flushLater(); });
}

void LogBatch::flushLater()
{
    if (stopping_)
        return;  // the loop's end writes them
    gatherTimer_.expires_after(kGatherTime);
    gatherTimer_.async_wait([this](const asio::error_code&) { flush(); });
}

void LogBatch::stopWaiting()
{
    asio::post(loop_, [this] {
        stopping_ = true;
        gatherTimer_.cancel();
    });
}

void LogBatch::flush()
{
    std::lock_guard lock(mutex_);
    flushPending_ = false;
    for (const Run& run : runs_)
        sink_(run.level, run.lines);
    runs_.clear();
}

}  // namespace tavonix::proxy
