/*
 * Lends pipes from a mutex-guarded stack of returned ones and opens a new one only when the stack
 * is empty; give keeps at most kKept empty pipes, and closeUnused drops them all only after a
 * whole interval with no take.
 */
#include "kernel_pipe_pool.h"

#include "kernel_pipe.h"

#include <utility>

namespace tavonix::proxy {

KernelPipePool::KernelPipePool() = default;
KernelPipePool::~KernelPipePool() = default;

std::unique_ptr<KernelPipe> KernelPipePool::take()
{
    {
        std::lock_guard lock(mutex_);
        takenSinceLastCheck_ = true;
        if (!released_.empty()) {
            std::unique_ptr<KernelPipe> pipe = std::move(released_.back());
            released_.pop_back();
            return pipe;
        }
    }
    return KernelPipe::open();
}

void KernelPipePool::give(std::unique_ptr<KernelPipe> pipe)
{
    if (!pipe || pipe->held() != 0)
        return;
    std::lock_guard lock(mutex_);
    if (released_.size() < kKept)
        released_.push_back(std::move(pipe));
}

void KernelPipePool::closeUnused()
{
    std::vector<std::unique_ptr<KernelPipe>> unused;
    {
        std::lock_guard lock(mutex_);
        if (std::exchange(takenSinceLastCheck_, false))
            return;
        // The swapped-out pipes close when unused leaves scope, after the lock is released.
        unused.swap(released_);
    }
}

std::size_t KernelPipePool::kept()
{
    std::lock_guard lock(mutex_);
    return released_.size();
}

}  // namespace tavonix::proxy
