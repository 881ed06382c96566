/*
 * Starts the program with posix_spawnp, its standard input on /dev/null and its output and error
 * inherited. It then polls for the program's exit every 10 milliseconds until the time limit. A
 * child still running at the deadline is killed and reaped, and the run fails; otherwise only a
 * normal exit with code 0 succeeds.
 */
#include "platform/system_command_runner.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace tavonix::bridge {

namespace {

// The pointers point into the strings of `command`, so they stay valid only while that vector
// lives unchanged; the trailing null ends the list.
std::vector<char*> argumentPointers(const std::vector<std::string>& command)
{
    std::vector<char*> pointers;
    pointers.reserve(command.size() + 1);
    for (const std::string& argument : command)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Returns the child's wait status, or nothing when the deadline passed first.
std::optional<int> waitUntil(pid_t child, std::chrono::steady_clock::time_point deadline)
{
    constexpr auto pollInterval = std::chrono::milliseconds(10);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, so a 15000 ms limit allows about 1500 passes of
        // one call and a 10 ms sleep.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return status;
        // Any failure other than an interrupted call ends the wait with -1, which WIFEXITED
        // rejects.
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(pollInterval);
    }
}

void killAndReap(pid_t child)
{
    kill(child, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, and the blocking waitpid then removes the zombie.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

SystemCommandRunner::SystemCommandRunner(LogSink log, std::chrono::milliseconds timeLimit)
    : log_(std::move(log)), timeLimit_(timeLimit)
{}

bool SystemCommandRunner::run(const std::vector<std::string>& command)
{
    if (command.empty())
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tools must never wait for input from whatever the program was started with.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> argv = argumentPointers(command);
    pid_t child = 0;
    // posix_spawnp searches PATH when the first element has no slash; that element also becomes
    // the program's own argv[0].
    const int spawnError = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) {
        logError(log_, "CreateProcess failed: " + std::to_string(spawnError));
        return false;
    }

    const std::optional<int> status = waitUntil(child, std::chrono::steady_clock::now() + timeLimit_);
    if (!status) {
        killAndReap(child);
        logError(log_, "命令超时，已终止: " + command.front());
        return false;
    }
    return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace tavonix::bridge
