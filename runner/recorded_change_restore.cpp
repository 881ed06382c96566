#include "recorded_change_restore.h"

#include "dns_settings.h"
#include "system_backends.h"
#include "system_proxy_settings.h"

#include <memory>

namespace tavonix::runner {

bool restoreRecordedChanges(SystemChangeRecord& record, bridge::BridgeState& state)
{
    bool restored = true;
    if (record.hasProxyChange())
        restored = state.systemProxy->resetPac() && restored;
    if (record.has(SystemChangeRecord::Change::Dns)) {
        state.dnsChangeMarker = bridge::DnsSettings::kChangedMarker;
        restored = state.systemDns->resetDns(state) && restored;
    }
    if (restored)
        record.clearAll();
    return restored;
}

bool restoreRecordedChangesOfSystem(SystemChangeRecord& record)
{
    if (record.isEmpty())
        return true;
    bridge::BridgeState state;
    bridge::SystemBackends backends = bridge::makeSystemBackends(state.log);
    state.systemProxy = std::make_unique<bridge::SystemProxySettings>(std::move(backends.proxyConfig), state.log);
    state.systemDns =
        std::make_unique<bridge::DnsSettings>(std::move(backends.adapters), std::move(backends.commands), state.log);
    return restoreRecordedChanges(record, state);
}

}  // namespace tavonix::runner
