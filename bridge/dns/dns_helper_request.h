#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavonix::bridge {

// What the unprivileged program asks of its own elevated DNS helper, and how the helper answers:
//   tavonix --dns-helper set ADAPTER... SERVER
//   tavonix --dns-helper reset ADAPTER...
// The helper writes nothing; its exit status is the answer. Bit i set means that adapter i (in the
// order given) was not changed. A status with any bit at or above the adapter count means the
// request as a whole failed (refused arguments, a crash), so nothing may be taken as changed.
struct DnsHelperRequest {
    enum class Action { Set, Reset };

    static constexpr const char* kOption = "--dns-helper";
    // Each adapter needs its own bit of the exit status, with room left above for the refusal.
    static constexpr std::size_t kMaxAdapters = 30;
    static constexpr std::uint32_t kRefusedExitCode = 0xFFFFFFFFu;

    static DnsHelperRequest set(std::vector<std::string> adapters, std::string server);
    static DnsHelperRequest reset(std::vector<std::string> adapters);

    // The arguments after the program name, the option first.
    std::vector<std::string> arguments() const;

    // Reads the arguments that follow the option. Nothing unless the action is known, there are 1 to
    // kMaxAdapters non-empty adapter names and, for "set", the last argument is a dotted IPv4 address.
    static std::optional<DnsHelperRequest> parse(const std::vector<std::string>& argumentsAfterOption);

    static std::uint32_t exitCodeFor(const std::vector<bool>& changed);
    // Per adapter whether it was changed; nothing when the status says the request failed as a whole.
    static std::optional<std::vector<bool>> changedFromExitCode(std::uint32_t exitCode, std::size_t adapterCount);

    Action action = Action::Set;
    std::vector<std::string> adapters;
    std::string server;  // empty for a reset
};

}  // namespace tavonix::bridge
