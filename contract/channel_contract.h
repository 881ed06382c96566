#pragma once

// What the application module and the native side say to each other: the two channels, their
// methods and pushes, the keys of their arguments and answers, and the local proxy's port. Both
// sides (and the development service's PAC) take the names from here, so they cannot drift apart.

#include <cstdint>

namespace tavonix::contract {

// The local proxy that a connection runs on 127.0.0.1 (HTTP and SOCKS5 on the one port).
inline constexpr std::uint16_t kLocalProxyPort = 20888;

namespace channel {
inline constexpr const char* kVpn = "com.tavonix.app/vpn";
inline constexpr const char* kStats = "com.tavonix.app/stats";
}  // namespace channel

// Methods of the VPN channel, called by the module.
namespace vpn {
inline constexpr const char* kStartVpn = "startVpn";
inline constexpr const char* kStopVpn = "stopVpn";
inline constexpr const char* kIsVpnConnected = "isVpnConnected";
inline constexpr const char* kGetCurrentServer = "getCurrentServer";
inline constexpr const char* kGetActiveConnectionCount = "getActiveConnectionCount";
inline constexpr const char* kRecordTcpConnection = "recordTcpConnection";
inline constexpr const char* kGetTcpConnections = "getTcpConnections";
inline constexpr const char* kClearTcpConnections = "clearTcpConnections";
inline constexpr const char* kStartProxyServer = "startProxyServer";
inline constexpr const char* kStopProxyServer = "stopProxyServer";
inline constexpr const char* kResetSystemPac = "resetSystemPAC";
inline constexpr const char* kSetSystemDns = "setSystemDNS";
inline constexpr const char* kResetSystemDns = "resetSystemDNS";
inline constexpr const char* kIsProxyServerRunning = "isProxyServerRunning";
inline constexpr const char* kSetProxyMode = "setProxyMode";
inline constexpr const char* kSwitchServer = "switchServer";
// {"reach": one of `reach`, "changed": bool}: where the system proxy of the connection takes effect,
// and whether another program has rewritten it since. Cheap enough to be polled every few seconds.
inline constexpr const char* kGetSystemProxyState = "getSystemProxyState";
// Writes the applied mode into every store again -> bool; false when none is applied or it failed.
inline constexpr const char* kRestoreSystemProxy = "restoreSystemProxy";

// The error code of "startVpn" when another program holds the local port; its message names it.
inline constexpr const char* kPortInUseError = "PORT_IN_USE";
}  // namespace vpn

// Methods of the statistics channel, called by the module.
namespace stats {
inline constexpr const char* kUpdateStats = "updateStats";
inline constexpr const char* kGetStats = "getStats";
inline constexpr const char* kGetConnections = "getConnections";
inline constexpr const char* kCloseConnection = "closeConnection";
}  // namespace stats

// Calls the native side makes to the module on the statistics channel.
namespace push {
inline constexpr const char* kStatsUpdate = "onStatsUpdate";
inline constexpr const char* kUpstreamAuthRejected = "onUpstreamAuthRejected";
inline constexpr const char* kUpstreamFailing = "onUpstreamFailing";
inline constexpr const char* kDnsChangeDeclined = "onDnsChangeDeclined";
}  // namespace push

// Where the system proxy of a connection takes effect ("reach" of "getSystemProxyState").
namespace reach {
// The desktop reads a store that was written.
inline constexpr const char* kDesktop = "desktop";
// The desktop reads none of the stores (sway, i3, XFCE, ...): programs need the proxy set by hand.
inline constexpr const char* kNoDesktopProxy = "noDesktopProxy";
// Started as root from a user's session: nothing is written.
inline constexpr const char* kRunAsRoot = "runAsRoot";
// A machine policy makes per-user settings void (Windows): nothing is written.
inline constexpr const char* kMachinePolicy = "machinePolicy";
// No connection applies a proxy now.
inline constexpr const char* kNone = "none";
}  // namespace reach

// The proxy modes, as "proxyMode" and the settings store name them.
namespace mode {
inline constexpr const char* kPac = "pac";
inline constexpr const char* kGlobal = "global";
}  // namespace mode

// Keys of the arguments and answers.
namespace key {
// A server to connect or switch to.
inline constexpr const char* kProxyHost = "proxyHost";
inline constexpr const char* kProxyPort = "proxyPort";
inline constexpr const char* kUsername = "username";
inline constexpr const char* kPassword = "password";
inline constexpr const char* kServerTitle = "serverTitle";
inline constexpr const char* kDnsServer = "dnsServer";
inline constexpr const char* kDnsPort = "dnsPort";
inline constexpr const char* kProxyMode = "proxyMode";
inline constexpr const char* kProxyTargetPort = "proxyTargetPort";
// The server in use ("getCurrentServer").
inline constexpr const char* kHost = "host";
inline constexpr const char* kPort = "port";
inline constexpr const char* kTitle = "title";
// Traffic totals and live connections.
inline constexpr const char* kBytesSent = "bytesSent";
inline constexpr const char* kBytesReceived = "bytesReceived";
inline constexpr const char* kActiveConnections = "activeConnections";
inline constexpr const char* kId = "id";
inline constexpr const char* kTarget = "target";
inline constexpr const char* kAgeSeconds = "ageSeconds";
// Recorded TCP connections.
inline constexpr const char* kSourceIp = "sourceIp";
inline constexpr const char* kSourcePort = "sourcePort";
inline constexpr const char* kDestIp = "destIp";
inline constexpr const char* kDestPort = "destPort";
inline constexpr const char* kIsRouted = "isRouted";
inline constexpr const char* kTimestamp = "timestamp";
// The system proxy's state.
inline constexpr const char* kReach = "reach";
inline constexpr const char* kChanged = "changed";
// Pushes.
inline constexpr const char* kAlarms = "alarms";
inline constexpr const char* kRefusals = "refusals";
}  // namespace key

}  // namespace tavonix::contract
