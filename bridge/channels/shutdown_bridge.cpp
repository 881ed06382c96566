#include "channels/shutdown_bridge.h"

#include "channels/bridge_channels.h"

namespace tavonix::bridge {

// Does nothing when the VPN handler was never created or has already been released.
void shutdownBridge(BridgeChannels& channels)
{
    if (channels.vpnHandler)
        channels.vpnHandler->shutDown();
}

}  // namespace tavonix::bridge
