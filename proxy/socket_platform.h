#pragma once

#include "asio_support.h"
#include "proxy_log.h"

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

// Linux spreads the connections of a port over the listeners that share it (SO_REUSEPORT), so each event
// loop can accept its own clients and none is handed between threads. Windows keeps one listener.
bool listenersCanShareAPort();
asio::error_code applyPortSharing(Tcp::acceptor& listener);

// Keep-alive probes after a minute of silence, so a tunnel whose peer vanished without a word ends
// within a few minutes instead of the system's default two hours.
void applyKeepAliveTiming(Tcp::socket& socket);

// Prepares a listener for the clients it will accept. Linux copies a listener's options into every socket
// it accepts: there the listener takes what every client needs (the connection options and the keep-alive
// timing), once instead of several system calls per client, and the answer is true. Windows does not:
// false, and each client is given them as it comes.
bool giveListenerTheClientOptions(Tcp::acceptor& listener, const LogSink& log);

// A write or splice into a socket whose peer has gone answers EPIPE on this thread instead of raising
// SIGPIPE, which would end the whole process (splice has no MSG_NOSIGNAL). The signal stays blocked on
// this thread only; the process's own handling is left as it is.
void keepBrokenPipesFromSignalling();

// The process or the system has run out of descriptors or buffers; accepting again at once is futile.
bool isOutOfResources(const asio::error_code& error);

// The local address a connect would use cannot be had (Asio has no name for it).
bool isAddressNotAvailable(const asio::error_code& error);

}  // namespace tavonix::proxy
