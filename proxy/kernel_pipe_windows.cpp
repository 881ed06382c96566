#include "kernel_pipe.h"

namespace tavonix::proxy {

// Windows has no call that joins two sockets inside the kernel for a relay; relays copy.
bool KernelPipe::supported() { return false; }

std::unique_ptr<KernelPipe> KernelPipe::open() { return nullptr; }

KernelPipe::~KernelPipe() = default;

std::size_t KernelPipe::fillFrom(Tcp::socket&, asio::error_code& error)
{
    error = asio::error::operation_not_supported;
    return 0;
}

std::size_t KernelPipe::drainInto(Tcp::socket&, asio::error_code& error)
{
    error = asio::error::operation_not_supported;
    return 0;
}

}  // namespace tavonix::proxy
