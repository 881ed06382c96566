#pragma once

#include "asio_support.h"

#include <cstddef>
#include <memory>

namespace tavonix::proxy {

// A pipe through which a relay moves bytes from one socket to another inside the kernel (Linux's
// splice): they never enter the process. Where the system has no such call, `supported` is false and
// relays copy through a buffer.
class KernelPipe {
public:
    static bool supported();
    // What one fill moves at most: a pipe's default size, sixteen pages.
    static constexpr std::size_t kCapacity = 65536;

    KernelPipe(const KernelPipe&) = delete;
    KernelPipe& operator=(const KernelPipe&) = delete;
    ~KernelPipe();

    // Null when the system gives no pipe (out of descriptors): the relay then copies.
    static std::unique_ptr<KernelPipe> open();

    // Moves what the socket has, up to the pipe's room, into the pipe: 0 with no error is the peer's end;
    // would_block when the socket has nothing.
    std::size_t fillFrom(Tcp::socket& source, asio::error_code& error);
    // Moves what the pipe holds into the socket, as much as it takes; would_block when it takes nothing.
    std::size_t drainInto(Tcp::socket& destination, asio::error_code& error);
    std::size_t held() const { return held_; }

private:
    KernelPipe(int readEnd, int writeEnd) : readEnd_(readEnd), writeEnd_(writeEnd) {}

    int readEnd_;
    int writeEnd_;
    std::size_t held_ = 0;
};

}  // namespace tavonix::proxy
