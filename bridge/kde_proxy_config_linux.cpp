#include "kde_proxy_config.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavonix::bridge {

namespace {

constexpr std::chrono::seconds kReadLimit{15};

bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Runs `command` without a shell and gives its standard output, or nothing when it could not be
// started, failed, or outlived the limit (then it is killed).
std::optional<std::string> outputOf(const std::vector<std::string>& command)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    // Toolkit warnings of a reading tool say nothing about the value; they would only fill the log.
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

    std::string output;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{pipeEnds[0], POLLIN, 0};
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
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

}  // namespace

std::optional<KdeProxyConfig::Tools> KdeProxyConfig::findTools()
{
    for (const char* generation : {"6", "5"}) {
        Tools tools{std::string("kreadconfig") + generation, std::string("kwriteconfig") + generation};
        if (onPath(tools.read) && onPath(tools.write))
            return tools;
    }
    return std::nullopt;
}

KdeProxyConfig::KdeProxyConfig(Tools tools, std::unique_ptr<CommandRunner> commands, LogSink log)
    : tools_(std::move(tools)), commands_(std::move(commands)), log_(std::move(log))
{
}

std::optional<std::string> KdeProxyConfig::useAutoConfigUrl(const std::string& url)
{
    // Only before the first change: a second connect must not take our own PAC for the user's.
    if (!previous_) {
        const std::optional<std::string> type = readKey(kTypeKey);
        const std::optional<std::string> script = readKey(kScriptKey);
        if (!type || !script)
            return tools_.read + " 无法读取 " + kFile;
        previous_ = Values{*type, *script};
    }
    return writeValues({kAutoConfigType, url});
}

std::optional<std::string> KdeProxyConfig::useDirect()
{
    const std::optional<std::string> failure = writeValues(previous_.value_or(Values{}));
    if (!failure)
        previous_.reset();
    return failure;
}

std::string KdeProxyConfig::previousSettings() const
{
    // The type is a number, so the first line break ends it; the script may hold anything.
    return previous_ ? previous_->proxyType + "\n" + previous_->script : std::string();
}

void KdeProxyConfig::adoptPreviousSettings(const std::string& saved)
{
    const std::size_t lineBreak = saved.find('\n');
    if (previous_ || lineBreak == std::string::npos)
        return;
    previous_ = Values{saved.substr(0, lineBreak), saved.substr(lineBreak + 1)};
}

std::optional<std::string> KdeProxyConfig::readKey(const char* key) const
{
    return outputOf({tools_.read, "--file", kFile, "--group", kGroup, "--key", key});
}

bool KdeProxyConfig::writeKey(const char* key, const std::string& value)
{
    std::vector<std::string> command{tools_.write, "--file", kFile, "--group", kGroup, "--key", key};
    if (value.empty()) {
        command.push_back("--delete");
    } else {
        // "--" ends the options: a value that starts with a dash is still a value.
        command.push_back("--");
        command.push_back(value);
    }
    return commands_->run(command);
}

std::optional<std::string> KdeProxyConfig::writeValues(const Values& values)
{
    // The script first: an application that re-reads in between must not find type 2 without it.
    if (!writeKey(kScriptKey, values.script))
        return tools_.write + " 无法写入 " + kScriptKey;
    if (!writeKey(kTypeKey, values.proxyType))
        return tools_.write + " 无法写入 " + kTypeKey;
    tellApplicationsToReload();
    return std::nullopt;
}

void KdeProxyConfig::tellApplicationsToReload()
{
    // Best effort: without a session bus nobody is running who could listen.
    if (!commands_->run({"dbus-send", "--session", "--type=signal", "/KIO/Scheduler",
                         "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"}))
        logInfo(log_, "未能通知正在运行的KDE应用重新读取代理设置");
}

}  // namespace tavonix::bridge
