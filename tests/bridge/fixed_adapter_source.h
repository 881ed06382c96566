#pragma once

#include "bridge/dns/network_adapter_source.h"

#include <memory>
#include <optional>
#include <vector>

namespace tavonix::bridge::testing {

using AdapterList = std::optional<std::vector<NetworkAdapter>>;

// Stands in for the system's adapter list: answers whatever the test has put into the shared list
// (nothing: the list cannot be read). Shared, because the code under test owns the source.
class FixedAdapterSource : public NetworkAdapterSource {
public:
    explicit FixedAdapterSource(std::shared_ptr<AdapterList> adapters) : adapters_(std::move(adapters)) {}

    AdapterList listAdapters() override { return *adapters_; }

private:
    std::shared_ptr<AdapterList> adapters_;
};

inline NetworkAdapter connectedEthernet(std::string name)
{
    return {std::move(name), "Intel(R) Ethernet", NetworkAdapter::kTypeEthernet, true, true};
}

inline NetworkAdapter connectedWireless(std::string name)
{
    return {std::move(name), "Intel(R) Wi-Fi 6", NetworkAdapter::kTypeWireless, true, true};
}

}  // namespace tavonix::bridge::testing
