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
#include <string_view>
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
    if (std::optional<std::string> failure = rememberUserValues())
        return failure;
    return writeValues({{kScriptKey, url}, {kTypeKey, kAutoConfigType}});
}

std::optional<std::string> KdeProxyConfig::useProxyServer(const std::string& host, std::uint16_t port)
{
    if (std::optional<std::string> failure = rememberUserValues())
        return failure;
    const std::string address = "http://" + host + " " + std::to_string(port);
    // "ReversedException" true would turn the exceptions into the only hosts that use the proxy.
    return writeValues({{kHttpKey, address},
                        {kHttpsKey, address},
                        {kNoProxyKey, kLocalAddresses},
                        {kReversedKey, "false"},
                        {kTypeKey, kManualType}});
}

std::optional<std::string> KdeProxyConfig::useDirect()
{
    // Without the user's values (a record from before they were kept) no proxy is the safe end.
    const std::optional<std::string> failure = writeValues(previous_.value_or(Values{{kScriptKey, ""}, {kTypeKey, ""}}));
    if (!failure)
        previous_.reset();
    return failure;
}

namespace {

// A first line that older records (the type, a line break, the script) can never start with.
constexpr std::string_view kSavedFormat = "kioslaverc\n";

std::string escapedLine(const std::string& value)
{
    std::string escaped;
    for (const char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

std::string unescapedLine(std::string_view line)
{
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            value += line[i + 1] == 'n' ? '\n' : line[i + 1];
            ++i;
        } else {
            value += line[i];
        }
    }
    return value;
}

}  // namespace

std::string KdeProxyConfig::previousSettings() const
{
    if (!previous_)
        return {};
    std::string saved(kSavedFormat);
    for (const auto& [key, value] : *previous_)
        saved += key + "=" + escapedLine(value) + "\n";
    return saved;
}

void KdeProxyConfig::adoptPreviousSettings(const std::string& saved)
{
    if (previous_)
        return;
    if (saved.rfind(kSavedFormat, 0) != 0) {
        // An older record: the type is a number, so its first line break ends it; the script may
        // hold anything.
        const std::size_t lineBreak = saved.find('\n');
        if (lineBreak != std::string::npos)
            previous_ = Values{{kTypeKey, saved.substr(0, lineBreak)}, {kScriptKey, saved.substr(lineBreak + 1)}};
        return;
    }
    Values values;
    std::stringstream lines(saved.substr(kSavedFormat.size()));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = unescapedLine(std::string_view(line).substr(equals + 1));
    }
    if (!values.empty())
        previous_ = std::move(values);
}

std::optional<std::string> KdeProxyConfig::rememberUserValues()
{
    if (previous_)
        return std::nullopt;
    Values values;
    for (const char* key : {kTypeKey, kScriptKey, kHttpKey, kHttpsKey, kNoProxyKey, kReversedKey}) {
        const std::optional<std::string> value = readKey(key);
        if (!value)
            return tools_.read + " 无法读取 " + kFile;
        values[key] = *value;
    }
    previous_ = std::move(values);
    return std::nullopt;
}

std::optional<std::string> KdeProxyConfig::readKey(const char* key) const
{
    return outputOf({tools_.read, "--file", kFile, "--group", kGroup, "--key", key});
}

bool KdeProxyConfig::writeKey(const std::string& key, const std::string& value)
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
    // The type last: an application that re-reads in between must not find a type without the
    // values it goes with.
    for (const auto& [key, value] : values) {
        if (key != kTypeKey && !writeKey(key, value))
            return tools_.write + " 无法写入 " + key;
    }
    const auto type = values.find(kTypeKey);
    if (type != values.end() && !writeKey(kTypeKey, type->second))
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
