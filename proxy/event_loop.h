#pragma once

#include "asio_support.h"
#include "log_batch.h"
#include "proxy_log.h"

#include <thread>

namespace tavonix::proxy {

// One event loop: an io_context that one thread of its own runs. A session lives on one loop from its
// accept to its end, so its steps never change threads and need no strand; its log lines are gathered
// and written a batch at a time.
class EventLoop {
public:
    explicit EventLoop(const LogSink& sink);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    asio::io_context& context() { return io_; }
    // What the loop's sessions log through.
    const LogSink& log() const { return batchedLog_; }

    // Throws std::system_error when the system gives no thread.
    void start();
    // The loop ends once what is still running on it has ended; returns when it has, its lines written.
    void finish();

private:
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    LogBatch batch_;
    const LogSink batchedLog_;
    std::thread thread_;
};

}  // namespace tavonix::proxy
