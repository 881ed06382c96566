#pragma once

#include "asio_support.h"

#include <cstddef>
#include <string>

namespace tavonix::proxy {

// What Asio has no word for, per system.

// Lets the process hold at least `count` sockets at once, as far as the system's hard limit allows
// (Linux starts programs with a soft limit of 1024 descriptors; Windows has no such limit for sockets).
void reserveSocketDescriptors(std::size_t count);

// SO_REUSEADDR on POSIX (restart while old connections linger in TIME_WAIT); SO_EXCLUSIVEADDRUSE on
// Windows, where SO_REUSEADDR would let another program take the port from under us.
asio::error_code applyListenerAddressOptions(Tcp::acceptor& acceptor);

// Keep-alive probes after a minute of silence, so a tunnel whose peer vanished without a word ends
// within a few minutes instead of the system's default two hours.
void applyKeepAliveTiming(Tcp::socket& socket);

// A write or splice into a socket whose peer has gone answers EPIPE on this thread instead of raising
// SIGPIPE, which would end the whole process (splice has no MSG_NOSIGNAL). The signal stays blocked on
// this thread only; the process's own handling is left as it is.
void keepBrokenPipesFromSignalling();

// The process or the system has run out of descriptors or buffers; accepting again at once is futile.
bool isOutOfResources(const asio::error_code& error);

// The local address a connect would use cannot be had (Asio has no name for it).
bool isAddressNotAvailable(const asio::error_code& error);

}  // namespace tavonix::proxy
