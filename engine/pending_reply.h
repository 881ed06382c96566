#pragma once

#include "binary_messenger.h"

#include <atomic>
#include <memory>

namespace tavonix::engine {

class ThreadMailbox;

// The reply slot of one sent message. It delivers at most once, queued to the sender's thread, and
// answers with an empty reply when dropped unanswered (a handler that forgot to reply, a message
// dropped because its receiver went away) so the sender never waits forever.
class PendingReply {
public:
    PendingReply(std::shared_ptr<ThreadMailbox> senderMailbox, BinaryMessenger::Reply onReply);
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply();

    void deliver(std::vector<std::uint8_t> bytes);

private:
    std::atomic<bool> delivered_{false};
    std::shared_ptr<ThreadMailbox> senderMailbox_;
    BinaryMessenger::Reply onReply_;
};

}  // namespace tavonix::engine
