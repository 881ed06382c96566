/*
 * Lists IPv4 adapters by calling the query twice, first with no buffer to learn the size and then
 * with a buffer of that size. It walks the resulting linked list and copies each entry into a
 * NetworkAdapter with UTF-8 names. Any allocation or query failure is logged and yields nothing.
 */
#include "dns/ip_helper_adapter_source.h"

#include "platform/windows_command_line.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <new>
#include <utility>
#include <vector>

namespace tavonix::bridge {

namespace {

NetworkAdapter adapterFrom(const IP_ADAPTER_ADDRESSES& entry)
{
    NetworkAdapter adapter;
    adapter.friendlyName = utf8FromWide(entry.FriendlyName);
    adapter.description = utf8FromWide(entry.Description);
    adapter.interfaceType = entry.IfType;
    adapter.isUp = entry.OperStatus == IfOperStatusUp;
    // Any unicast address at all counts toward being connected.
    adapter.hasUnicastAddress = entry.FirstUnicastAddress != nullptr;
    return adapter;
}

}  // namespace

IpHelperAdapterSource::IpHelperAdapterSource(LogSink log, AdapterQuery query)
    : log_(std::move(log)), query_(std::move(query))
{}

IpHelperAdapterSource::AdapterQuery IpHelperAdapterSource::systemQuery()
{
    return [](IP_ADAPTER_ADDRESSES* buffer, ULONG* size) {
        return GetAdaptersAddresses(AF_INET, 0, nullptr, buffer, size);
    };
}

std::optional<std::vector<NetworkAdapter>> IpHelperAdapterSource::listAdapters()
{
    ULONG size = 0;
    // Only the size matters here; this call's return code is ignored.
    query_(nullptr, &size);
    std::vector<unsigned char> buffer;
    try {
        // A failed allocation ends in a logged nothing instead of an exception leaving the call.
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        logError(log_, "内存分配失败");
        return std::nullopt;
    }
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    const ULONG result = query_(first, &size);
    // There is no retry: if the second call does not succeed, for instance because the list grew
    // between the calls, the whole listing yields nothing.
    if (result != NO_ERROR) {
        logError(log_, "GetAdaptersAddresses 失败: " + std::to_string(result));
        return std::nullopt;
    }
    std::vector<NetworkAdapter> adapters;
    // The entries live inside the buffer, so each one is copied out before the buffer is freed.
    for (const IP_ADAPTER_ADDRESSES* entry = first; entry != nullptr; entry = entry->Next)
        adapters.push_back(adapterFrom(*entry));
    return adapters;
}

}  // namespace tavonix::bridge
