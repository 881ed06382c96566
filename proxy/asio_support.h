#pragma once

// The engine's one way into Asio: standalone, C++20 coroutines, errors as values.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

namespace tavonix::proxy {

using asio::awaitable;
using Tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Completion token for the engine's coroutines: the operation's error code (and result) as a tuple,
// so a failure is a value to look at where it happens rather than an exception.
inline constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace tavonix::proxy
