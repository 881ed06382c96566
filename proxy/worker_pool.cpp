#include "worker_pool.h"

#include <thread>

namespace tavonix::proxy {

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
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idleWorkers_ >= tasks_.size()) {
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

void WorkerPool::workerLoop()
{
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
        task();
        task = nullptr;  // whatever the task holds goes before the worker reports back
        lock.lock();
    }
    --workers_;
    workerEnded_.notify_all();
}

}  // namespace tavonix::proxy
