#pragma once

#include "dns/network_adapter_source.h"
#include "platform/bridge_log.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <functional>

namespace tavonix::bridge {

// The IPv4 adapters as the IP Helper reports them (GetAdaptersAddresses), in its order.
class IpHelperAdapterSource : public NetworkAdapterSource {
public:
    // GetAdaptersAddresses for AF_INET without flags: fills `buffer` (or only `size` when the buffer
    // is missing or too small) and answers the system's code. Tests script the list through it.
    using AdapterQuery = std::function<ULONG(IP_ADAPTER_ADDRESSES* buffer, ULONG* size)>;

    explicit IpHelperAdapterSource(LogSink log, AdapterQuery query = systemQuery());

    std::optional<std::vector<NetworkAdapter>> listAdapters() override;

    static AdapterQuery systemQuery();

private:
    const LogSink log_;
    const AdapterQuery query_;
};

}  // namespace tavonix::bridge
