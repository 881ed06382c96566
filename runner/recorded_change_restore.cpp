/*
 * Undoes what a SystemChangeRecord lists, the proxy first and then DNS, and clears the record only
 * when all of it succeeded. restoreRecordedChangesOfSystem builds a BridgeState with the system's
 * own backends for that.
 */
#include "recorded_change_restore.h"

#include "dns_settings.h"
#include "system_backends.h"
#include "system_proxy_settings.h"

#include <memory>

namespace tavonix::runner {

namespace {

// True when no adapter is left with the DNS server a run set.
bool restoreDns(SystemChangeRecord& record, bridge::BridgeState& state)
{
    state.dnsChangeMarker = bridge::DnsSettings::kChangedMarker;
    // A record that names no adapter means every physical adapter is reset.
    if (record.dnsAdapters().empty()) {
        if (!state.systemDns->resetEveryPhysicalAdapter(state))
            return false;
        record.clear(SystemChangeRecord::Change::Dns);
        return true;
    }
    // resetDns works on the list in state and leaves in it what it could not reset; writing that
    // back keeps only those for the next start. For example, A and B recorded, B fails: the record
    // keeps B and false is returned.
    state.dnsChangedAdapters = record.dnsAdapters();
    state.systemDns->resetDns(state);
    record.setDnsAdapters(state.dnsChangedAdapters);
    return state.dnsChangedAdapters.empty();
}

}  // namespace

bool restoreRecordedChanges(SystemChangeRecord& record, bridge::BridgeState& state)
{
    bool restored = true;
    // The reset comes first in the && so it runs even after an earlier failure.
    if (record.hasProxyChange())
        restored = state.systemProxy->resetPac() && restored;
    if (record.has(SystemChangeRecord::Change::Dns))
        restored = restoreDns(record, state) && restored;
    if (restored)
        record.clearAll();
    return restored;
}

bool restoreRecordedChangesOfSystem(SystemChangeRecord& record)
{
    // An empty record needs no backends, so none are built.
    if (record.isEmpty())
        return true;
    bridge::BridgeState state;
    bridge::SystemBackends backends = bridge::makeSystemBackends(state.log);
    state.systemProxy = std::make_unique<bridge::SystemProxySettings>(std::move(backends.proxyConfig), state.log);
    state.systemDns = bridge::makeDnsSettings(backends, state.log);
    return restoreRecordedChanges(record, state);
}

}  // namespace tavonix::runner
