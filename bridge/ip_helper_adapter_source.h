#pragma once

#include "bridge_log.h"
#include "network_adapter_source.h"

namespace tavonix::bridge {

// The IPv4 adapters as the IP Helper reports them (GetAdaptersAddresses), in its order.
class IpHelperAdapterSource : public NetworkAdapterSource {
public:
    explicit IpHelperAdapterSource(LogSink log);

    std::optional<std::vector<NetworkAdapter>> listAdapters() override;

private:
    const LogSink log_;
};

}  // namespace tavonix::bridge
