/*
 * Picks the adapters whose DNS server a connect changes, changes them through the
 * AdapterDnsChanger, and later hands back exactly those it changed. Each public call reads the
 * current list from the NetworkAdapterSource, narrows it to targets, and passes their friendly
 * names to the changer in one request; the changer's answer is read by index in target order. The
 * DnsChange passed in carries the state between calls: resetDue, and the names actually changed,
 * which each reset trims to the adapters still not handed back. The reset-due listener is told the
 * names a reset would cover, both before and after each change.
 */
#include "dns/dns_settings.h"

#include "dns/command_dns_changer.h"

#include <algorithm>
#include <utility>

namespace tavonix::bridge {

namespace {

std::optional<std::string_view> matchingKeyword(const NetworkAdapter& adapter)
{
    // The first keyword in array order wins, matched case-sensitively as a substring of either
    // name; a VirtualBox adapter is therefore reported under "Virtual".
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
    // Used only for log lines: wireless gets one label, and every other type gets the wired
    // Ethernet one.
    return adapter.interfaceType == NetworkAdapter::kTypeWireless ? "无线网络" : "有线以太网";
}

std::vector<std::string> namesOf(const std::vector<const NetworkAdapter*>& adapters)
{
    std::vector<std::string> names;
    for (const NetworkAdapter* adapter : adapters)
        names.push_back(adapter->friendlyName);
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

void addName(std::vector<std::string>& names, const std::string& name)
{
    // Keeps each name at most once, so erasing a name after a successful reset leaves no stale
    // entry behind.
    if (!contains(names, name))
        names.push_back(name);
}

bool changedAt(const AdapterDnsChanger::Result& result, std::size_t index)
{
    // A result shorter than the target list counts the missing entries as unchanged instead of
    // reading past its end.
    return index < result.changed.size() && result.changed[index];
}

bool isDecimalOctet(std::string_view part)
{
    // One to three digits with a value of at most 255; leading zeros such as "010" pass.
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

DnsSettings::DnsSettings(std::unique_ptr<NetworkAdapterSource> adapters, std::unique_ptr<AdapterDnsChanger> changer,
                         LogSink log)
    : adapters_(std::move(adapters)), changer_(std::move(changer)), log_(std::move(log))
{}

DnsSettings::DnsSettings(std::unique_ptr<NetworkAdapterSource> adapters, std::unique_ptr<CommandRunner> commands,
                         LogSink log)
    : DnsSettings(std::move(adapters), std::make_unique<CommandDnsChanger>(std::move(commands)), std::move(log))
{}

bool DnsSettings::isPhysical(const NetworkAdapter& adapter)
{
    // The same type and keyword test used to pick targets, without the connection test and without
    // log lines.
    return isPhysicalType(adapter) && !matchingKeyword(adapter);
}

bool DnsSettings::isConnected(const NetworkAdapter& adapter) { return adapter.isUp && adapter.hasUnicastAddress; }

void DnsSettings::setResetDueListener(ResetDueListener listener) { resetDueListener_ = std::move(listener); }

bool DnsSettings::isDottedIpv4(std::string_view text)
{
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        const bool last = part == 3;
        if (last != (dot == std::string_view::npos))
            return false;
        if (!isDecimalOctet(text.substr(0, dot)))
            return false;
        text = last ? std::string_view() : text.substr(dot + 1);
    }
    return true;
}

bool DnsSettings::setDnsServer(DnsChange& change, const std::string& server)
{
    return trySetDnsServer(change, server) == SetResult::Set;
}

DnsSettings::SetResult DnsSettings::trySetDnsServer(DnsChange& change, const std::string& server)
{
    // The address is checked before anything else, so a malformed server never lists adapters,
    // sets resetDue or prompts.
    if (!isDottedIpv4(server))
        return SetResult::Failed;
    const std::optional<std::vector<NetworkAdapter>> adapters = adapters_->listAdapters();
    if (!adapters)
        return SetResult::Failed;
    // A reset is due from here on, whatever happens to the single adapters.
    change.resetDue = true;
    const std::vector<const NetworkAdapter*> targets = adaptersToSet(*adapters);
    // With no eligible adapter the changer is never asked, but resetDue stays set, so a later
    // resetDns still runs over the names already recorded.
    if (targets.empty())
        return SetResult::Failed;
    return setAdapters(change, targets, server);
}

bool DnsSettings::resetDns(DnsChange& change)
{
    // A change that never reached the adapter list has nothing to undo, so no listing and no
    // consent prompt happen.
    if (!change.resetDue)
        return true;
    const std::optional<std::vector<NetworkAdapter>> adapters = adapters_->listAdapters();
    if (!adapters)
        return false;
    const std::vector<const NetworkAdapter*> targets = changedAdaptersStillListed(change, *adapters);
    // Names no longer listed are dropped from the record before the reset, since nothing is left
    // to hand them back.
    change.adapters = namesOf(targets);
    return resetAdapters(change, targets);
}

bool DnsSettings::resetEveryPhysicalAdapter(DnsChange& change)
{
    const std::optional<std::vector<NetworkAdapter>> adapters = adapters_->listAdapters();
    if (!adapters)
        return false;
    // Unlike resetDns, the targets come from the current list rather than change.adapters, and
    // only connected physical adapters count. Those reset successfully are erased from
    // change.adapters.
    return resetAdapters(change, connectedPhysicalAdapters(*adapters));
}

std::vector<const NetworkAdapter*> DnsSettings::adaptersToSet(const std::vector<NetworkAdapter>& adapters) const
{
    std::vector<const NetworkAdapter*> targets;
    for (const NetworkAdapter& adapter : adapters) {
        // The virtual test comes first so that virtual adapters get their keyword log lines;
        // adapters that are down or have no address are skipped silently.
        if (skipsAsVirtual(adapter) || !isConnected(adapter))
            continue;
        if (!isPhysicalType(adapter)) {
            logInfo(log_,
                    "跳过适配器 " + adapter.friendlyName + " (类型: " + std::to_string(adapter.interfaceType) + ")");
            continue;
        }
        logInfo(log_, std::string("正在配置 ") + displayName(adapter) + " 适配器: " + adapter.friendlyName);
        // These pointers point into the caller's list, and each public call keeps that list alive
        // for the whole operation.
        targets.push_back(&adapter);
    }
    return targets;
}

// The adapters were fit to be changed when they were; whether they are up now does not matter. One
// that is gone from the list has nothing left to hand back.
std::vector<const NetworkAdapter*> DnsSettings::changedAdaptersStillListed(
    const DnsChange& change, const std::vector<NetworkAdapter>& adapters) const
{
    std::vector<const NetworkAdapter*> targets;
    for (const std::string& name : change.adapters) {
        // Names are matched exactly, and the first listed adapter with that name is taken.
        const auto listed = std::find_if(adapters.begin(), adapters.end(), [&name](const NetworkAdapter& adapter) {
            return adapter.friendlyName == name;
        });
        if (listed == adapters.end())
            logInfo(log_, "适配器 " + name + " 已不存在，跳过DNS重置");
        else
            targets.push_back(&*listed);
    }
    return targets;
}

std::vector<const NetworkAdapter*> DnsSettings::connectedPhysicalAdapters(
    const std::vector<NetworkAdapter>& adapters) const
{
    std::vector<const NetworkAdapter*> targets;
    for (const NetworkAdapter& adapter : adapters) {
        // Here the connection test comes first, so a disconnected virtual adapter is skipped
        // without any log line.
        if (!isConnected(adapter) || skipsAsVirtual(adapter))
            continue;
        if (!isPhysicalType(adapter)) {
            logInfo(log_, "跳过非以太网/无线网络适配器: " + adapter.friendlyName
                              + " (类型: " + std::to_string(adapter.interfaceType) + ")");
            continue;
        }
        targets.push_back(&adapter);
    }
    return targets;
}

DnsSettings::SetResult DnsSettings::setAdapters(DnsChange& change, const std::vector<const NetworkAdapter*>& targets,
                                                const std::string& server)
{
    // The listener first hears the union of the names already recorded and the new targets, so a
    // record kept from it covers every adapter this call could touch even if the program ends
    // mid-change. For example, recorded {A} with targets {A, B} gives {A, B}.
    std::vector<std::string> dueIfChanged = change.adapters;
    for (const NetworkAdapter* adapter : targets)
        addName(dueIfChanged, adapter->friendlyName);
    noteResetDue(dueIfChanged);

    const AdapterDnsChanger::Result result = changer_->setServer(namesOf(targets), server);
    if (result.declined) {
        logInfo(log_, "用户取消了管理员授权，未更改DNS");
        // Nothing was changed, so nothing may be reset later: that would ask the user again.
        if (change.adapters.empty())
            change.resetDue = false;
        // Withdraws the wider list announced before the call, since nothing was changed.
        noteResetDue(change.adapters);
        return SetResult::Declined;
    }
    bool anySet = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // result.changed is in target order, the same order namesOf(targets) gave the changer.
        if (!changedAt(result, i))
            continue;
        const NetworkAdapter& adapter = *targets[i];
        logInfo(log_, std::string("成功为") + displayName(adapter) + "适配器 " + adapter.friendlyName + " 设置DNS为 "
                          + server);
        addName(change.adapters, adapter.friendlyName);
        anySet = true;
    }
    // The listener ends with the earlier names plus only those adapters actually set.
    noteResetDue(change.adapters);
    // A partial success still counts as Set; the adapters that failed are simply not recorded.
    return anySet ? SetResult::Set : SetResult::Failed;
}

bool DnsSettings::resetAdapters(DnsChange& change, const std::vector<const NetworkAdapter*>& targets)
{
    bool anyReset = false;
    // With no targets the changer is not called, but resetDue is still cleared and the listener
    // still told.
    if (!targets.empty()) {
        for (const NetworkAdapter* adapter : targets)
            logInfo(log_, std::string("正在重置 ") + displayName(*adapter) + " 适配器: " + adapter->friendlyName
                              + " 的DNS设置");
        const AdapterDnsChanger::Result result = changer_->resetToAutomatic(namesOf(targets));
        if (result.declined)
            logInfo(log_, "用户取消了管理员授权，未重置DNS");
        else
            anyReset = noteResets(change, targets, result);
    }
    // Adapters whose reset failed stay noted: the next reset, or the next start, tries them again.
    change.resetDue = false;
    noteResetDue(change.adapters);
    return anyReset;
}

bool DnsSettings::noteResets(DnsChange& change, const std::vector<const NetworkAdapter*>& targets,
                             const AdapterDnsChanger::Result& result) const
{
    bool anyReset = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string& name = targets[i]->friendlyName;
        // A failed adapter keeps its name in change.adapters.
        if (!changedAt(result, i)) {
            logError(log_, "重置适配器 " + name + " 的DNS设置失败");
            continue;
        }
        logInfo(log_, "成功重置适配器 " + name + " 的DNS设置");
        // std::erase removes every entry equal to the name; addName keeps at most one.
        std::erase(change.adapters, name);
        anyReset = true;
    }
    return anyReset;
}

bool DnsSettings::skipsAsVirtual(const NetworkAdapter& adapter) const
{
    const std::optional<std::string_view> keyword = matchingKeyword(adapter);
    if (!keyword)
        return false;
    logInfo(log_, "检测到虚拟网卡关键词 '" + std::string(*keyword) + "' in: " + adapter.friendlyName);
    logInfo(log_, "跳过虚拟网卡: " + adapter.friendlyName + " (" + adapter.description + ")");
    return true;
}

void DnsSettings::noteResetDue(const std::vector<std::string>& adapters) const
{
    // With no listener set, the notification is dropped.
    if (resetDueListener_)
        resetDueListener_(adapters);
}

}  // namespace tavonix::bridge
