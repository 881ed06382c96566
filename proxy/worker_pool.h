#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tavonix::proxy {

// Threads for sessions and relays. Every task gets a thread of its own for as long as it runs (a
// relay blocks for its tunnel's whole life), but a finished thread waits a while for the next task
// instead of ending: creating a thread costs more than a whole CONNECT exchange on loopback.
class WorkerPool {
public:
    WorkerPool(std::size_t maxIdleWorkers, std::chrono::milliseconds idleTimeout);
    // Waits until every worker has ended; no task may still be running or queued.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `task` on an idle worker or on a new one. Throws std::system_error when no thread can be made.
    void run(std::function<void()> task);
    // Called from a task of this pool: runs `task` on the same worker as soon as the calling task has
    // returned, with no hand-over to another thread (a session that becomes a tunnel keeps its thread
    // for the tunnel). Called from anywhere else it is run().
    void runNext(std::function<void()> task);

private:
    void workerLoop();

    const std::size_t maxIdleWorkers_;
    const std::chrono::milliseconds idleTimeout_;
    std::mutex mutex_;
    std::condition_variable taskQueued_;
    std::condition_variable workerEnded_;
    std::deque<std::function<void()>> tasks_;
    std::size_t idleWorkers_ = 0;
    std::size_t workers_ = 0;
    bool stopping_ = false;
};

}  // namespace tavonix::proxy
