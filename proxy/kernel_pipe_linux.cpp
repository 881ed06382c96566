/*
 * Implements the splice-backed pipe: open makes a nonblocking pipe pair, fillFrom splices socket
 * bytes into the write end, drainInto splices them from the read end into another socket, and
 * held_ counts the bytes in between so a fill never asks for more than the room left.
 */
#include "kernel_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tavonix::proxy {

namespace {

// Turns a splice result into a count and an error: a negative result gives 0, with EAGAIN reported
// as would_block so callers can wait for readiness.
std::size_t finish(ssize_t result, asio::error_code& error)
{
    if (result >= 0) {
        error = {};
        return static_cast<std::size_t>(result);
    }
    error = errno == EAGAIN ? asio::error_code(asio::error::would_block)
                            : asio::error_code(errno, asio::error::get_system_category());
    return 0;
}

}  // namespace

bool KernelPipe::supported() { return true; }

std::unique_ptr<KernelPipe> KernelPipe::open()
{
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return nullptr;
    return std::unique_ptr<KernelPipe>(new KernelPipe(ends[0], ends[1]));
}

KernelPipe::~KernelPipe()
{
    ::close(readEnd_);
    ::close(writeEnd_);
}

std::size_t KernelPipe::fillFrom(Tcp::socket& source, asio::error_code& error)
{
    const ssize_t moved = ::splice(source.native_handle(), nullptr, writeEnd_, nullptr, kCapacity - held_,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    const std::size_t count = finish(moved, error);
    held_ += count;
    return count;
}

std::size_t KernelPipe::drainInto(Tcp::socket& destination, asio::error_code& error)
{
    const ssize_t moved =
        ::splice(readEnd_, nullptr, destination.native_handle(), nullptr, held_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    const std::size_t count = finish(moved, error);
    held_ -= count;
    return count;
}

}  // namespace tavonix::proxy
