#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tavonix::proxy {

class KernelPipe;

// Empty pipes that relays lend while they move bytes: an idle tunnel holds none, so idle tunnels cost
// no descriptors beyond their sockets. A few dozen are kept for the next relay that wakes, as long as
// relays keep waking.
class KernelPipePool {
public:
    KernelPipePool();
    ~KernelPipePool();
    KernelPipePool(const KernelPipePool&) = delete;
    KernelPipePool& operator=(const KernelPipePool&) = delete;

    // Null when the system has none to give: the relay then copies.
    std::unique_ptr<KernelPipe> take();
    // A pipe that still holds bytes (its relay failed half-way) is closed instead of kept.
    void give(std::unique_ptr<KernelPipe> pipe);
    // Closes the kept pipes when none was taken since the last call, so a quiet proxy holds no
    // descriptors beyond its sockets; the server calls it every second.
    void closeUnused();
    std::size_t kept();

private:
    static constexpr std::size_t kKept = 32;

    std::mutex mutex_;
    std::vector<std::unique_ptr<KernelPipe>> released_;
    bool takenSinceLastCheck_ = false;
};

}  // namespace tavonix::proxy
