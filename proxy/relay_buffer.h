#pragma once

#include <cstddef>
#include <memory>

namespace tavonix::proxy {

// A relay's buffer, held only while bytes are moving: an idle tunnel holds none, so thousands of idle
// tunnels cost their sockets and little else. Each thread keeps a few released buffers for the next
// relay that wakes on it.
class RelayBuffer {
public:
    static constexpr std::size_t kSize = 65536;

    RelayBuffer();
    ~RelayBuffer();
    RelayBuffer(const RelayBuffer&) = delete;
    RelayBuffer& operator=(const RelayBuffer&) = delete;

    char* data() { return bytes_.get(); }
    static constexpr std::size_t size() { return kSize; }

private:
    std::unique_ptr<char[]> bytes_;
};

}  // namespace tavonix::proxy
