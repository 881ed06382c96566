#pragma once

#include "qt_binary_messenger.h"

namespace tavonix::engine {

// One end of the link between the application module and the native side. Handlers set on an end
// answer what the other end sends, and what an end sends reaches the other end's handlers, so both
// sides may use the same channel name (the statistics push travels native → app on the channel the
// app calls native on).
class LinkedMessenger : public QtBinaryMessenger {
public:
    static void link(LinkedMessenger& first, LinkedMessenger& second);

    void send(const std::string& channel, std::vector<std::uint8_t> message, Reply onReply = {}) override;

private:
    LinkedMessenger* peer_ = nullptr;
};

}  // namespace tavonix::engine
