#include "restore/recorded_change_restore.h"

#include "dns/dns_settings.h"
#include "system_proxy/system_proxy_settings.h"

#include <memory>

namespace tavonix::runner {

namespace {

constexpr const char* kUnreadableLeftLine =
    "系统设置恢复记录无法读取，以管理员身份运行时不据此更改系统设置，留待以用户身份启动时处理";
constexpr const char* kUnnamedAdaptersLeftLine =
    "恢复记录未指明更改过DNS的适配器，以管理员身份运行时不重置DNS，留待以用户身份启动时处理";

// True when no adapter is left with the DNS server a run set.
bool restoreDns(SystemChangeRecord& record, bridge::BridgeState& state, RestoringRights rights)
{
    state.dnsChangeMarker = bridge::DnsSettings::kChangedMarker;
    if (record.dnsAdapters().empty()) {
        if (rights == RestoringRights::Administrator) {
            // "Every adapter" would also wipe DNS servers an administrator set by hand, on the word of
            // a file the user can write.
            bridge::logError(state.log, kUnnamedAdaptersLeftLine);
            return false;
        }
        if (!state.systemDns->resetEveryPhysicalAdapter(state))
            return false;
        record.clear(SystemChangeRecord::Change::Dns);
        return true;
    }
    state.dnsChangedAdapters = record.dnsAdapters();
    state.systemDns->resetDns(state);
    record.setDnsAdapters(state.dnsChangedAdapters);
    return state.dnsChangedAdapters.empty();
}

}  // namespace

bool restoreRecordedChanges(SystemChangeRecord& record, bridge::BridgeState& state, RestoringRights rights)
{
    if (rights == RestoringRights::Administrator && !record.isReadable()) {
        bridge::logError(state.log, kUnreadableLeftLine);
        return false;
    }
    bool restored = true;
    if (record.hasProxyChange())
        restored = state.systemProxy->resetPac() && restored;
    if (record.has(SystemChangeRecord::Change::Dns))
        restored = restoreDns(record, state, rights) && restored;
    if (restored)
        record.clearAll();
    return restored;
}

RestoringRights restoringRightsOf(bridge::SystemBackends& backends)
{
    return backends.elevation && backends.elevation->isElevated() ? RestoringRights::Administrator
                                                                  : RestoringRights::User;
}

bool restoreRecordedChanges(SystemChangeRecord& record, bridge::SystemBackends backends)
{
    if (record.isEmpty())
        return true;
    bridge::BridgeState state;
    const RestoringRights rights = restoringRightsOf(backends);
    state.systemProxy = std::make_unique<bridge::SystemProxySettings>(std::move(backends.proxyConfig), state.log);
    state.systemDns = bridge::makeDnsSettings(backends, state.log);
    return restoreRecordedChanges(record, state, rights);
}

bool restoreRecordedChangesOfSystem(SystemChangeRecord& record)
{
    if (record.isEmpty())
        return true;
    return restoreRecordedChanges(record, bridge::makeSystemBackends(proxy::writeToStandardStreams));
}

}  // namespace tavonix::runner
