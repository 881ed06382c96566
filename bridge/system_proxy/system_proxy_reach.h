#pragma once

namespace tavonix::bridge {

// Whether the system proxy a connection sets takes effect for the user's programs, as the channel
// reports it: "desktop" (the desktop reads a store that was written), "noDesktopProxy" (it reads
// none of them: programs must be pointed at the local proxy themselves), "runAsRoot" and
// "machinePolicy" (nothing is written: the settings would be another user's or void), "none" (no
// connection applies a proxy now).
enum class SystemProxyReach { Desktop, NoDesktopProxy, RunAsRoot, MachinePolicy, None };

const char* nameOf(SystemProxyReach reach);

// Sessions in which the program leaves the system proxy as it is, neither writing nor resetting it.
bool leavesSystemProxyAlone(SystemProxyReach reach);

}  // namespace tavonix::bridge
