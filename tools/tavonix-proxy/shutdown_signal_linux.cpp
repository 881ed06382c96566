/*
 * Waits for SIGINT and SIGTERM synchronously by blocking them in the calling thread, so later
 * threads inherit the block, and waitForShutdown takes a pending one with sigtimedwait.
 */
#include "shutdown_signal.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace tavonix::tools {

namespace {

sigset_t shutdownSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void captureShutdownSignals()
{
    const sigset_t set = shutdownSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool waitForShutdown(std::chrono::milliseconds timeout)
{
    const sigset_t set = shutdownSignals();
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // A 1500 ms timeout becomes 1 s and 500000000 ns.
    wait.tv_nsec = static_cast<long>((timeout.count() % 1000) * 1000000);
    return sigtimedwait(&set, nullptr, &wait) > 0;
}

}  // namespace tavonix::tools
