#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavonix::testing {

// A private Squid on a free loopback port that requires Basic proxy authentication.
class SquidInstance {
public:
    SquidInstance(std::string user, std::string password, std::vector<std::string> hostsLines = {});
    ~SquidInstance();
    SquidInstance(const SquidInstance&) = delete;
    SquidInstance& operator=(const SquidInstance&) = delete;

    bool started() const { return started_; }
    std::uint16_t port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

    // Ends Squid at once, as a crash would, and starts it again on the same port. Only where the
    // test started Squid itself; with a Squid started by someone else both return false.
    bool killAbruptly();
    bool startAgain();

private:
    bool launch();

    std::vector<std::string> hostsLines_;
    std::string directory_;
    std::string user_;
    std::string password_;
    std::uint16_t port_ = 0;
    bool started_ = false;
};

// Runs a command through the shell and returns its standard output; `status` gets its exit status.
// POSIX only: the tests that drive curl and openssl run on Linux.
std::string runCommand(const std::string& command, int* status = nullptr);

}  // namespace tavonix::testing
