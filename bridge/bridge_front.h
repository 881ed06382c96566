#pragma once

#include "platform/bridge_log.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace tavonix::engine {
class BinaryMessenger;
}

namespace tavonix::bridge {

struct BridgeChannels;
class SystemChangeRecord;
enum class RestoringRights;

// What the program shell needs of the bridge: both channels over the system's own backends, with
// every change of the system noted in the change record of this user, so that a run ending without
// its teardown is undone at the next start.
class BridgeFront {
public:
    // Calls of both channels and the statistics pushes run on the thread of `platformContext`,
    // which must outlive this.
    BridgeFront(engine::BinaryMessenger& messenger, QObject* platformContext, LogSink log);
    BridgeFront(const BridgeFront&) = delete;
    BridgeFront& operator=(const BridgeFront&) = delete;
    // Destroy it on the platform thread or after that thread has ended, and after shutDown.
    ~BridgeFront();

    // The record says an earlier run left the system changed.
    bool hasLeftoverChanges() const;
    // Resets what an earlier run left changed, on the platform thread; false when something is left
    // for the next start.
    bool restoreLeftoverChanges();
    // Undoes what a connection changed in the system and stops the local proxy, on the platform thread.
    void shutDown();

private:
    const LogSink log_;
    const std::unique_ptr<SystemChangeRecord> record_;
    // Taken before the backends go to the channels: the elevation goes with them.
    RestoringRights rights_;
    std::unique_ptr<BridgeChannels> channels_;
};

// For a start that runs no bridge (--quit): resets what the change record says a run left changed,
// over the system's own backends. False when something is left for the next start.
bool restoreLeftoverChangesOfSystem();

// The first argument that starts the program as the elevated DNS helper.
extern const char* const kDnsHelperOption;
// The DNS helper over this system's adapter list and DNS tool; see runDnsHelper. Answers its exit
// status and writes nothing.
std::uint32_t runDnsHelperOfSystem(const std::vector<std::string>& argumentsAfterOption);

#ifdef _WIN32
// Whether this process runs with administrator rights.
bool processIsElevated();
#endif

}  // namespace tavonix::bridge
