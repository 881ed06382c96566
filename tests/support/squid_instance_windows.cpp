#include "squid_instance.h"

#include <cstdio>
#include <cstdlib>

namespace tavonix::testing {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

// Squid does not run on Windows: under Wine the test script starts one on the host's loopback and
// names it here. A Squid with other credentials than the test asks for counts as not started, so a
// mismatch fails loudly instead of turning into authentication failures.
SquidInstance::SquidInstance(std::string user, std::string password, std::vector<std::string> hostsLines)
    : hostsLines_(std::move(hostsLines)), user_(std::move(user)), password_(std::move(password))
{
    const std::string port = environment("TAVONIX_TEST_SQUID_PORT");
    if (port.empty() || environment("TAVONIX_TEST_SQUID_USER") != user_
        || environment("TAVONIX_TEST_SQUID_PASSWORD") != password_)
        return;
    port_ = static_cast<std::uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
    started_ = port_ != 0;
}

SquidInstance::~SquidInstance() = default;

bool SquidInstance::killAbruptly() { return false; }

bool SquidInstance::startAgain() { return false; }

}  // namespace tavonix::testing
