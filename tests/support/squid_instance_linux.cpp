#include "squid_instance.h"

#include "loopback.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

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

}  // namespace

SquidInstance::SquidInstance(std::string user, std::string password, std::vector<std::string> hostsLines)
    : user_(std::move(user)), password_(std::move(password))
{
    char pattern[] = "/tmp/tavonix-squid.XXXXXX";
    if (!::mkdtemp(pattern))
        return;
    directory_ = pattern;
    // A free port can be taken by someone else before Squid binds it; try a few.
    for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
        port_ = unusedPort();
        std::string command = std::string(TAVONIX_SOURCE_DIR) + "/scripts/start-squid " + shellQuoted(directory_) + " "
                              + std::to_string(port_) + " " + shellQuoted(user_) + " " + shellQuoted(password_);
        for (const auto& line : hostsLines)
            command += " " + shellQuoted(line);
        int status = 0;
        runCommand(command + " >&2", &status);
        started_ = status == 0;
    }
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
