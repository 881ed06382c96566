#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tavonix::proxy {

// The relays' buffers, held only while bytes are moving: an idle tunnel holds none, so thousands of
// idle tunnels cost their sockets and little else. Released buffers wait here for the next relay
// that wakes, up to a few dozen.
class RelayBufferPool {
public:
    static constexpr std::size_t kBufferSize = 65536;

    std::unique_ptr<char[]> take();
    void give(std::unique_ptr<char[]> buffer);

private:
    static constexpr std::size_t kKept = 32;

    std::mutex mutex_;
    std::vector<std::unique_ptr<char[]>> released_;
};

// One buffer of the pool, for as long as this object lives.
class RelayBuffer {
public:
    explicit RelayBuffer(RelayBufferPool& pool) : pool_(pool), bytes_(pool.take()) {}
    ~RelayBuffer() { pool_.give(std::move(bytes_)); }
    RelayBuffer(const RelayBuffer&) = delete;
    RelayBuffer& operator=(const RelayBuffer&) = delete;

    char* data() { return bytes_.get(); }
    static constexpr std::size_t size() { return RelayBufferPool::kBufferSize; }

private:
    RelayBufferPool& pool_;
    std::unique_ptr<char[]> bytes_;
};

}  // namespace tavonix::proxy
