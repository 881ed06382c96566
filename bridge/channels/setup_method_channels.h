#pragma once

#include "channels/bridge_channels.h"
#include "channels/bridge_state.h"
#include "channels/system_backends.h"
#include "engine/binary_messenger.h"

#include <memory>

class QObject;

namespace tavonix::bridge {

// Creates the VPN and statistics channels on `messenger` with their handlers, the system settings
// over `backends`, the local proxy and its statistics callback. Calls of both channels and the
// statistics pushes run on the thread of `platformContext` (the platform thread), which must
// outlive the returned channels. Called from another thread, that thread's event loop must be
// running unless `messenger` is a QtBinaryMessenger.
std::unique_ptr<BridgeChannels> setupMethodChannels(engine::BinaryMessenger& messenger, BridgeState& state,
                                                    QObject* platformContext, SystemBackends backends);
std::unique_ptr<BridgeChannels> setupMethodChannels(engine::BinaryMessenger& messenger, BridgeState& state,
                                                    QObject* platformContext);

}  // namespace tavonix::bridge
