#pragma once

#include <chrono>

namespace tavonix::tools {

// Routes the termination requests (SIGINT/SIGTERM, console close) to waitForShutdown. Call before
// any thread starts so that all of them inherit it.
void captureShutdownSignals();

// Waits at most `timeout`; true once a termination was requested.
bool waitForShutdown(std::chrono::milliseconds timeout);

}  // namespace tavonix::tools
