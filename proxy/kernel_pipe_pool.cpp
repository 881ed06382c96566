#include "kernel_pipe_pool.h"

#include "kernel_pipe.h"

namespace tavonix::proxy {

KernelPipePool::KernelPipePool() = default;
KernelPipePool::~KernelPipePool() = default;

std::unique_ptr<KernelPipe> KernelPipePool::take()
{
    {
        std::lock_guard lock(mutex_);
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

}  // namespace tavonix::proxy
