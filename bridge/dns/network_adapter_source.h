#pragma once

#include "dns/network_adapter.h"

#include <optional>
#include <vector>

namespace tavonix::bridge {

// Lists the machine's IPv4 adapters in the system's order. Nothing when the list cannot be read;
// the source logs why.
class NetworkAdapterSource {
public:
    virtual ~NetworkAdapterSource() = default;

    virtual std::optional<std::vector<NetworkAdapter>> listAdapters() = 0;
};

}  // namespace tavonix::bridge
