#include "worker_pool.h"

#include <thread>
#include <utility>

namespace tavonix::proxy {

namespace {

// What the task running on this thread left for its worker to do next; only workers set it.
struct NextTask {
    const WorkerPool* pool = nullptr;
    std::function<void()> task;
};
thread_local NextTask nextOnThisWorker;

}  // namespace

WorkerPool::WorkerPool(std::size_t maxIdleWorkers, std::chrono::milliseconds idleTimeout)
    : maxIdleWorkers_(maxIdleWorkers), idleTimeout_(idleTimeout)
{
}

WorkerPool::~WorkerPool()
{
    std::unique_lock lock(mutex_);
    stopping_ = true;
    taskQueued_.notify_all();
    workerEnded_.wait(lock, [this] { return workers_ == 0; });
}

void WorkerPool::run(std::function<void()> task)
{
    std::unique_lock lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idleWorkers_ >= tasks_.size()) {
        // Woken after the unlock, the worker finds the mutex free instead of blocking on it at once.
        lock.unlock();
        taskQueued_.notify_one();
        return;
    }
    try {
        std::thread(&WorkerPool::workerLoop, this).detach();
    } catch (...) {
        tasks_.pop_back();
        throw;
    }
    ++workers_;
}

void WorkerPool::runNext(std::function<void()> task)
{
    if (nextOnThisWorker.pool != this || nextOnThisWorker.task) {
        run(std::move(task));
        return;
    }
    nextOnThisWorker.task = std::move(task);
}

void WorkerPool::workerLoop()
{
    nextOnThisWorker.pool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (tasks_.empty()) {
            if (stopping_ || idleWorkers_ >= maxIdleWorkers_)
                break;
            ++idleWorkers_;
            const bool woken =
                taskQueued_.wait_for(lock, idleTimeout_, [this] { return !tasks_.empty() || stopping_; });
            --idleWorkers_;
            if (!woken || tasks_.empty())
                break;
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        // Whatever a task holds goes before the next one runs and before the worker reports back.
        do {
            task();
            task = std::exchange(nextOnThisWorker.task, nullptr);
        } while (task);
        lock.lock();
    }
    --workers_;
    workerEnded_.notify_all();
}

}  // namespace tavonix::proxy
