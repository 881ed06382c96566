#include "channels/bridge_channels.h"

namespace tavonix::bridge {

BridgeChannels::~BridgeChannels()
{
    // The messenger must not reach the handlers once they are gone.
    if (statsChannel)
        statsChannel->setMethodCallHandler({});
    if (vpnChannel)
        vpnChannel->setMethodCallHandler({});
}

}  // namespace tavonix::bridge
