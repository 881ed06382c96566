#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace tavonix::proxy {

// The upstream's IPv4 address (host byte order), resolved by the first session that needs it and kept
// for the rest of the run: a new connection costs no lookup (nor a hop to the resolver's thread). A
// failed connect forgets it, so a server that moved is looked up again.
class UpstreamAddress {
public:
    std::optional<std::uint32_t> known() const;
    void remember(std::uint32_t address);
    void forget();

private:
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> address_;
};

}  // namespace tavonix::proxy
