/*
 * Reuses relay buffers under one mutex: take() prefers the one released last, and give() keeps at
 * most kKept and frees the rest.
 */
#include "relay_buffer.h"

namespace tavonix::proxy {

std::unique_ptr<char[]> RelayBufferPool::take()
{
    {
        std::lock_guard lock(mutex_);
        if (!released_.empty()) {
            std::unique_ptr<char[]> buffer = std::move(released_.back());
            released_.pop_back();
            return buffer;
        }
    }
    // Allocated outside the lock, with its bytes left uninitialized.
    return std::make_unique_for_overwrite<char[]>(kBufferSize);
}

void RelayBufferPool::give(std::unique_ptr<char[]> buffer)
{
    std::lock_guard lock(mutex_);
    if (released_.size() < kKept)
        released_.push_back(std::move(buffer));
}

}  // namespace tavonix::proxy
