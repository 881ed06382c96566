/*
 * Runs the io_context on a thread of its own. The work guard keeps run() from returning while the
 * loop is idle; finish releases it, joins the thread, then flushes the batched lines.
 */
#include "event_loop.h"

#include "socket_platform.h"

namespace tavonix::proxy {

EventLoop::EventLoop(const LogSink& sink)
    : work_(asio::make_work_guard(io_)), batch_(sink, io_),
      batchedLog_([this](LogLevel level, std::string_view line) { batch_.add(level, line); })
{}

EventLoop::~EventLoop() { finish(); }

void EventLoop::start()
{
    thread_ = std::thread([this] {
        keepBrokenPipesFromSignalling();
        io_.run();
    });
}

void EventLoop::finish()
{
    batch_.stopWaiting();
    work_.reset();
    if (thread_.joinable())
        thread_.join();
    batch_.flush();
}

}  // namespace tavonix::proxy
