/*
 * Runs a command with standard input and error on /dev/null and standard output fed through a
 * pipe. It reads that pipe until end of file or a 15 second deadline, then reaps the child,
 * killing it with SIGKILL first on timeout. The text counts only after a normal exit with status
 * 0.
 */
#include "platform/command_output.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavonix::bridge {

namespace {

constexpr std::chrono::seconds kReadLimit{15};

}  // namespace

std::optional<std::string> commandOutput(const std::vector<std::string>& command)
{
    int pipeEnds[2];
    // O_CLOEXEC keeps both ends out of the child, apart from the write end that dup2 installs as
    // its standard output.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawnError = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawnError != 0) {
        ::close(pipeEnds[0]);
        return std::nullopt;
    }

    // The parent's write end is already closed, so read returns 0 once the child's standard output
    // closes, and that ends the loop.
    std::string output;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{pipeEnds[0], POLLIN, 0};
        // poll waits only the milliseconds left, so a silent child cannot block the loop in read
        // past the deadline.
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;  // the deadline check above ends it
        char buffer[4096];
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Any nonzero exit or death by a signal discards whatever was read.
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    // Only one trailing line break goes: "v1\n" becomes "v1", "v1\n\n" keeps one "\n", and "\r\n"
    // keeps its "\r".
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

}  // namespace tavonix::bridge
