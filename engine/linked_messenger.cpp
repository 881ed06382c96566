/*
 * Links two messengers so that a send on one is handled by the other's handlers.
 */
#include "linked_messenger.h"

namespace tavonix::engine {

void LinkedMessenger::link(LinkedMessenger& first, LinkedMessenger& second)
{
    first.peer_ = &second;
    second.peer_ = &first;
}

void LinkedMessenger::send(const std::string& channel, std::vector<std::uint8_t> message, Reply onReply)
{
    // An unlinked end answers at once with an empty reply rather than never replying.
    if (peer_ == nullptr) {
        if (onReply)
            onReply({});
        return;
    }
    peer_->QtBinaryMessenger::send(channel, std::move(message), std::move(onReply));
}

}  // namespace tavonix::engine
