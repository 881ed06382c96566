#pragma once

#include "channels/stats_channel_handler.h"
#include "channels/vpn_channel_handler.h"
#include "engine/method_channel.h"

#include <memory>

namespace tavonix::bridge {

// The two channels of the bridge with their handlers. Destroy it on the platform thread or after
// that thread has ended, and after shutdownBridge, so that no call or push is under way.
struct BridgeChannels {
    BridgeChannels() = default;
    BridgeChannels(const BridgeChannels&) = delete;
    BridgeChannels& operator=(const BridgeChannels&) = delete;
    ~BridgeChannels();

    std::unique_ptr<engine::MethodChannel> vpnChannel;
    std::unique_ptr<engine::MethodChannel> statsChannel;
    std::unique_ptr<VpnChannelHandler> vpnHandler;
    std::unique_ptr<StatsChannelHandler> statsHandler;
};

}  // namespace tavonix::bridge
