/*
 * Builds the adapter list from a sysfs class folder. listAdapters reads the entries under the
 * root, sorts their paths and takes the set of interface names with an IPv4 address once.
 * readAdapter then fills one NetworkAdapter per path from that entry's files and links. The
 * helpers in the anonymous namespace each read one piece: the first line of a file, the
 * virtual-device location, the driver link and the hardware type. On failure each falls back to an
 * empty or "other" value instead of ending the listing. The IPv4 lister is injected, so a fixed
 * set and a root folder of one's own can stand in for the system.
 */
#include "dns/sysfs_adapter_source.h"

#include <algorithm>
#include <fstream>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>

namespace tavonix::bridge {

namespace fs = std::filesystem;

namespace {

// Gives the file's first line without its line break; a missing or unreadable file gives an empty
// string, since getline on a failed stream leaves the line empty.
std::string firstLineOf(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Resolves the entry's link to its device folder; true only when the parents end in
// devices/virtual/net, e.g. /sys/devices/virtual/net/lo has the parent /sys/devices/virtual/net. A
// link that can't be resolved counts as not virtual.
bool isUnderVirtualDevices(const fs::path& entry)
{
    std::error_code error;
    const fs::path device = fs::canonical(entry, error);
    if (error)
        return false;
    const fs::path parent = device.parent_path();  // .../devices/virtual/net
    return parent.filename() == "net" && parent.parent_path().filename() == "virtual"
           && parent.parent_path().parent_path().filename() == "devices";
}

// The driver link's last component is the name, e.g. a link ending in drivers/e1000e gives
// "e1000e"; an entry without a device/driver link gives an empty string.
std::string driverName(const fs::path& entry)
{
    std::error_code error;
    const fs::path driver = fs::read_symlink(entry / "device" / "driver", error);
    return error ? std::string() : driver.filename().string();
}

// Maps the number in the entry's "type" file to an adapter type; empty or non-numeric text makes
// stoi throw, which gives the other type.
std::uint32_t interfaceType(const fs::path& entry)
{
    int hardwareType = -1;
    try {
        hardwareType = std::stoi(firstLineOf(entry / "type"));
    } catch (const std::exception&) {
        return NetworkAdapter::kTypeOther;
    }
    std::error_code error;
    switch (hardwareType) {
        case ARPHRD_ETHER:
            // The error-code overload of is_directory returns false on error, so a failed check
            // reads as Ethernet.
            return fs::is_directory(entry / "wireless", error) ? NetworkAdapter::kTypeWireless
                                                               : NetworkAdapter::kTypeEthernet;
        case ARPHRD_LOOPBACK:
            return NetworkAdapter::kTypeLoopback;
        case ARPHRD_PPP:
            return NetworkAdapter::kTypePpp;
        default:
            return NetworkAdapter::kTypeOther;
    }
}

}  // namespace

SysfsAdapterSource::SysfsAdapterSource(LogSink log, fs::path root, Ipv4InterfaceLister ipv4Interfaces)
    : log_(std::move(log)), root_(std::move(root)), ipv4Interfaces_(std::move(ipv4Interfaces))
{}

std::optional<std::vector<NetworkAdapter>> SysfsAdapterSource::listAdapters()
{
    std::error_code error;
    fs::directory_iterator entries(root_, error);
    if (error) {
        logError(log_, "读取网络适配器列表失败: " + root_.string() + ": " + error.message());
        return std::nullopt;
    }
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : entries)
        paths.push_back(entry.path());
    // Interface names in a stable order; sysfs lists them in hash order.
    std::sort(paths.begin(), paths.end());

    // The IPv4 set is taken once per listing, so every adapter is judged against the same
    // snapshot.
    const std::set<std::string> withIpv4 = ipv4Interfaces_();
    std::vector<NetworkAdapter> adapters;
    adapters.reserve(paths.size());
    for (const fs::path& path : paths)
        adapters.push_back(readAdapter(path, withIpv4));
    return adapters;
}

// The entry's folder name is the interface name, and the same text is the key looked up in the
// IPv4 set.
NetworkAdapter SysfsAdapterSource::readAdapter(const fs::path& entry, const std::set<std::string>& withIpv4) const
{
    NetworkAdapter adapter;
    adapter.friendlyName = entry.filename().string();
    adapter.description = isUnderVirtualDevices(entry) ? kVirtualDescription : driverName(entry);
    adapter.interfaceType = interfaceType(entry);
    // Only the exact text "up" counts; "down", "unknown" or an unreadable file all give false.
    adapter.isUp = firstLineOf(entry / "operstate") == "up";
    adapter.hasUnicastAddress = withIpv4.count(adapter.friendlyName) > 0;
    return adapter;
}

// A name is kept once however many IPv4 addresses it has, since it goes into a set; a getifaddrs
// failure gives an empty set, so every adapter then reads as having no address.
std::set<std::string> SysfsAdapterSource::systemIpv4Interfaces()
{
    std::set<std::string> names;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return names;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr != nullptr && item->ifa_addr->sa_family == AF_INET && item->ifa_name != nullptr)
            names.insert(item->ifa_name);
    }
    // The names were copied into std::string on insert, so they outlive the freed list.
    freeifaddrs(list);
    return names;
}

}  // namespace tavonix::bridge
