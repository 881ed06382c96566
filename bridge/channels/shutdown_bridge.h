#pragma once

namespace tavonix::bridge {

struct BridgeChannels;

// Undoes what a connection changed in the system and destroys the local proxy. Runs on the
// platform thread (or after it has ended) when the main window goes away.
void shutdownBridge(BridgeChannels& channels);

}  // namespace tavonix::bridge
