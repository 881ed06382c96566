#include "channels/shutdown_bridge.h"

#include "channels/bridge_state.h"

namespace tavonix::bridge {

void shutdownBridge(BridgeState& state)
{
    if (state.localProxy && state.localProxy->isRunning())
        state.localProxy->stop();
    if (state.systemProxyApplied() && state.systemProxy)
        state.systemProxy->resetPac();
    if (!state.dnsChangeMarker.empty() && state.systemDns)
        state.systemDns->resetDns(state);
    state.localProxy.reset();
}

}  // namespace tavonix::bridge
