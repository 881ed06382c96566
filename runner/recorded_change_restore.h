#pragma once

#include "bridge_state.h"
#include "system_change_record.h"

namespace tavonix::runner {

// Resets what the change record says a run left changed: the system proxy configuration (PAC or
// global mode) back to direct, the DNS of the adapters it names back to DHCP (every physical adapter
// when it names none), through the settings objects of `state`. The record is cleared only when every
// reset succeeded; otherwise it keeps what is still changed, so that the next start tries again.
bool restoreRecordedChanges(SystemChangeRecord& record, bridge::BridgeState& state);

// The same with the system's own settings backends, for a start that runs no bridge (--quit).
bool restoreRecordedChangesOfSystem(SystemChangeRecord& record);

}  // namespace tavonix::runner
