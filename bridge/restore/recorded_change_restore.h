#pragma once

#include "channels/system_backends.h"
#include "channels/system_settings_in_use.h"
#include "platform/bridge_log.h"
#include "restore/system_change_record.h"

namespace tavonix::bridge {

// The rights the restoring process runs with. The record lies in the user's own folder, where
// anything the user runs can write it: with administrator rights it is followed only as far as it
// names a change exactly, and the rest is left for a start with the user's own rights.
enum class RestoringRights { User, Administrator };

// Resets what the change record says a run left changed: the system proxy configuration (PAC or
// global mode) back to direct, the DNS of the adapters it names back to DHCP (every physical adapter
// when it names none), through `settings`, whose DNS change keeps what is left. The record is cleared only when every
// reset succeeded; otherwise it keeps what is still changed, so that the next start tries again.
// With administrator rights, a record that cannot be read is left as it is and changes nothing, and
// a DNS change that names no adapter resets none; false then, as something is left to restore.
bool restoreRecordedChanges(SystemChangeRecord& record, SystemSettingsInUse settings, const LogSink& log,
                            RestoringRights rights = RestoringRights::User);

// Administrator when the backends' elevation says this process holds those rights.
RestoringRights restoringRightsOf(SystemBackends& backends);

// The same for a start that runs no bridge (--quit), over `backends`, with the rights they tell.
bool restoreRecordedChanges(SystemChangeRecord& record, SystemBackends backends);
// ... over the system's own backends.
bool restoreRecordedChangesOfSystem(SystemChangeRecord& record);

}  // namespace tavonix::bridge
