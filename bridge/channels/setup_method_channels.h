#pragma once

#include "channels/bridge_channels.h"
#include "channels/system_backends.h"
#include "channels/vpn_channel_options.h"
#include "engine/binary_messenger.h"

#include <memory>

class QObject;

namespace tavonix::bridge {

// Creates the VPN and statistics channels on `messenger` with their handlers, the system settings
// over `backends`, the local proxy and its statistics callback. Calls of both channels and the
// statistics pushes run on the thread of `platformContext` (the platform thread), which must
// outlive the returned channels. Called from another thread, that thread's event loop must be
// running unless `messenger` is a QtBinaryMessenger.
std::unique_ptr<BridgeChannels> setupMethodChannels(engine::BinaryMessenger& messenger, const LogSink& log,
                                                    QObject* platformContext, SystemBackends backends,
                                                    VpnChannelOptions options = {});
std::unique_ptr<BridgeChannels> setupMethodChannels(engine::BinaryMessenger& messenger, const LogSink& log,
                                                    QObject* platformContext);

}  // namespace tavonix::bridge
