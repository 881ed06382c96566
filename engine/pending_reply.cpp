/*
 * Delivers a reply at most once by posting the sender's callback to the sender's thread mailbox.
 */
#include "pending_reply.h"

#include "thread_mailbox.h"

#include <utility>

namespace tavonix::engine {

PendingReply::PendingReply(std::shared_ptr<ThreadMailbox> senderMailbox, BinaryMessenger::Reply onReply)
    : senderMailbox_(std::move(senderMailbox)), onReply_(std::move(onReply))
{}

PendingReply::~PendingReply() { deliver({}); }

void PendingReply::deliver(std::vector<std::uint8_t> bytes)
{
    // The flag is set first, so a later deliver call, or the destructor's empty reply, does
    // nothing.
    if (delivered_.exchange(true) || !onReply_ || !senderMailbox_) {
        return;
    }
    senderMailbox_->post([onReply = std::move(onReply_), bytes = std::move(bytes)] { onReply(bytes); });
}

}  // namespace tavonix::engine
