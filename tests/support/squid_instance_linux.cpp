#include "squid_instance.h"

#include "loopback.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavonix::testing {

namespace {

std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Gone, or a zombie that no longer holds any socket.
bool hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const std::size_t afterName = text.rfind(')');
    return afterName == std::string::npos || text.substr(afterName + 2, 1) == "Z";
}

}  // namespace

SquidInstance::SquidInstance(std::string user, std::string password, std::vector<std::string> hostsLines)
    : hostsLines_(std::move(hostsLines)), user_(std::move(user)), password_(std::move(password))
{
    char pattern[] = "/tmp/tavonix-squid.XXXXXX";
    if (!::mkdtemp(pattern))
        return;
    directory_ = pattern;
    // A free port can be taken by someone else before Squid binds it; try a few.
    for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
        port_ = unusedPort();
        started_ = launch();
    }
}

bool SquidInstance::launch()
{
    // A test that crashes cannot stop its Squid: Squid then ends with the test.
    std::string command = "SQUID_OWNER_PID=" + std::to_string(::getpid()) + " " + std::string(TAVONIX_SOURCE_DIR)
                          + "/scripts/start-squid " + shellQuoted(directory_) + " " + std::to_string(port_) + " "
                          + shellQuoted(user_) + " " + shellQuoted(password_);
    for (const auto& line : hostsLines_)
        command += " " + shellQuoted(line);
    int status = 0;
    runCommand(command + " >&2", &status);
    return status == 0;
}

bool SquidInstance::killAbruptly()
{
    if (!started_)
        return false;
    const std::string pidPath = directory_ + "/squid.launcher.pid";
    pid_t pid = 0;
    if (!(std::ifstream(pidPath) >> pid) || pid <= 0 || ::kill(pid, SIGKILL) != 0)
        return false;
    started_ = false;
    // The number may soon belong to another process, which neither the destructor nor the next Squid
    // may take for this one (a zombie still answers to its number until it is reaped).
    std::filesystem::remove(pidPath);
    std::filesystem::remove(directory_ + "/squid.pid");
    for (int i = 0; i < 500 && !hasEnded(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

bool SquidInstance::startAgain()
{
    if (directory_.empty() || started_)
        return false;
    started_ = launch();
    return started_;
}

SquidInstance::~SquidInstance()
{
    if (directory_.empty())
        return;
    runCommand(std::string(TAVONIX_SOURCE_DIR) + "/scripts/stop-squid " + shellQuoted(directory_));
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string runCommand(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return output;
    }
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int rc = ::pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

}  // namespace tavonix::testing
