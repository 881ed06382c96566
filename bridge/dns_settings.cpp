/*
 * Changes and restores the DNS server of adapters that pass three filters: no virtual keyword, up
 * with a unicast address, and Ethernet or wireless type. setDnsServer and resetDns both read the
 * list from the injected source, filter it and run one command per adapter through the injected
 * runner. BridgeState::dnsChangeMarker links the two. A set writes the marker once the list is
 * read, and a reset acts only when the marker is present and clears it afterwards.
 */
#include "dns_settings.h"

#include "bridge_state.h"
#include "dns_commands.h"

#include <utility>

namespace tavonix::bridge {

namespace {

// Returns the first keyword, in array order, found as a case-sensitive substring of the
// description or friendly name; e.g. "vEthernet (WSL)" gives "WSL", which comes before
// "vEthernet". Short keywords such as "TUN" match inside any longer word.
std::optional<std::string_view> matchingKeyword(const NetworkAdapter& adapter)
{
    for (std::string_view keyword : DnsSettings::kVirtualAdapterKeywords) {
        if (adapter.description.find(keyword) != std::string::npos
            || adapter.friendlyName.find(keyword) != std::string::npos)
            return keyword;
    }
    return std::nullopt;
}

bool isPhysicalType(const NetworkAdapter& adapter)
{
    return adapter.interfaceType == NetworkAdapter::kTypeEthernet
        || adapter.interfaceType == NetworkAdapter::kTypeWireless;
}

const char* displayName(const NetworkAdapter& adapter)
{
    // Only called on adapters that passed isPhysicalType, so the second label stands for Ethernet.
    return adapter.interfaceType == NetworkAdapter::kTypeWireless ? "无线网络" : "有线以太网";
}

bool isConnected(const NetworkAdapter& adapter) { return adapter.isUp && adapter.hasUnicastAddress; }

// One to three digits with a value of at most 255; leading zeros pass, e.g. "007" is 7, while
// "256" and "1234" fail.
bool isDecimalOctet(std::string_view part)
{
    if (part.empty() || part.size() > 3)
        return false;
    int value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

}  // namespace

DnsSettings::DnsSettings(std::unique_ptr<NetworkAdapterSource> adapters, std::unique_ptr<CommandRunner> commands,
                         LogSink log)
    : adapters_(std::move(adapters)), commands_(std::move(commands)), log_(std::move(log))
{
}

// Exactly four parts: the first three must be followed by a dot and the fourth must have none.
// E.g. "10.0.0" fails at part 2, which finds no dot, and "1.2.3.4.5" fails at part 3, which still
// finds one.
bool DnsSettings::isDottedIpv4(std::string_view text)
{
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        const bool last = part == 3;
        if (last != (dot == std::string_view::npos))
            return false;
        if (!isDecimalOctet(text.substr(0, dot)))
            return false;
        // On the last part substr(0, npos) has already taken the rest, so nothing is left to carry
        // on.
        text = last ? std::string_view() : text.substr(dot + 1);
    }
    return true;
}

bool DnsSettings::setDnsServer(BridgeState& state, const std::string& server)
{
    if (!isDottedIpv4(server))
        return false;
    // A failed listing returns before the marker is written, so no reset becomes due.
    const std::optional<std::vector<NetworkAdapter>> adapters = adapters_->listAdapters();
    if (!adapters)
        return false;
    // A reset is due from here on, whatever happens to the single adapters.
    state.dnsChangeMarker = kChangedMarker;

    bool anySet = false;
    for (const NetworkAdapter& adapter : *adapters) {
        if (skipsAsVirtual(adapter) || !isConnected(adapter))
            continue;
        if (!isPhysicalType(adapter)) {
            logInfo(log_, "跳过适配器 " + adapter.friendlyName + " (类型: " + std::to_string(adapter.interfaceType) + ")");
            continue;
        }
        // setOneAdapter is called before the || so an earlier success can't skip the adapters
        // after it.
        anySet = setOneAdapter(adapter, server) || anySet;
    }
    return anySet;
}

bool DnsSettings::resetDns(BridgeState& state)
{
    // Without the marker no set happened, so there is nothing to undo and the adapters are not
    // touched.
    if (state.dnsChangeMarker.empty())
        return true;
    const std::optional<std::vector<NetworkAdapter>> adapters = adapters_->listAdapters();
    if (!adapters)
        return false;

    bool anyReset = false;
    for (const NetworkAdapter& adapter : *adapters) {
        // The same filters as setDnsServer, so the adapters picked then are the ones reset, as
        // long as their state is unchanged.
        if (!isConnected(adapter) || skipsAsVirtual(adapter))
            continue;
        if (!isPhysicalType(adapter)) {
            logInfo(log_, "跳过非以太网/无线网络适配器: " + adapter.friendlyName + " (类型: "
                              + std::to_string(adapter.interfaceType) + ")");
            continue;
        }
        anyReset = resetOneAdapter(adapter) || anyReset;
    }
    // The marker is cleared even when every reset failed, so a later call does nothing; a failed
    // listing above leaves it set for another try.
    state.dnsChangeMarker.clear();
    return anyReset;
}

// Logs which keyword matched before skipping.
bool DnsSettings::skipsAsVirtual(const NetworkAdapter& adapter) const
{
    const std::optional<std::string_view> keyword = matchingKeyword(adapter);
    if (!keyword)
        return false;
    logInfo(log_, "检测到虚拟网卡关键词 '" + std::string(*keyword) + "' in: " + adapter.friendlyName);
    logInfo(log_, "跳过虚拟网卡: " + adapter.friendlyName + " (" + adapter.description + ")");
    return true;
}

bool DnsSettings::setOneAdapter(const NetworkAdapter& adapter, const std::string& server)
{
    logInfo(log_, std::string("正在配置 ") + displayName(adapter) + " 适配器: " + adapter.friendlyName);
    if (!commands_->run(setDnsCommand(adapter.friendlyName, server)))
        return false;
    logInfo(log_, std::string("成功为") + displayName(adapter) + "适配器 " + adapter.friendlyName + " 设置DNS为 " + server);
    return true;
}

bool DnsSettings::resetOneAdapter(const NetworkAdapter& adapter)
{
    logInfo(log_, std::string("正在重置 ") + displayName(adapter) + " 适配器: " + adapter.friendlyName + " 的DNS设置");
    if (!commands_->run(resetDnsCommand(adapter.friendlyName))) {
        logError(log_, "重置适配器 " + adapter.friendlyName + " 的DNS设置失败");
        return false;
    }
    logInfo(log_, "成功重置适配器 " + adapter.friendlyName + " 的DNS设置");
    return true;
}

}  // namespace tavonix::bridge
