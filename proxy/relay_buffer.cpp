#include "relay_buffer.h"

#include <vector>

namespace tavonix::proxy {

namespace {

constexpr std::size_t kKeptPerThread = 4;

std::vector<std::unique_ptr<char[]>>& releasedOnThisThread()
{
    thread_local std::vector<std::unique_ptr<char[]>> released;
    return released;
}

}  // namespace

RelayBuffer::RelayBuffer()
{
    auto& released = releasedOnThisThread();
    if (released.empty()) {
        bytes_ = std::make_unique_for_overwrite<char[]>(kSize);
    } else {
        bytes_ = std::move(released.back());
        released.pop_back();
    }
}

RelayBuffer::~RelayBuffer()
{
    auto& released = releasedOnThisThread();
    if (released.size() < kKeptPerThread)
        released.push_back(std::move(bytes_));
}

}  // namespace tavonix::proxy
