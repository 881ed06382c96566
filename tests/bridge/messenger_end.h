#pragma once

#include "qt_binary_messenger.h"

namespace tavonix::bridge::testing {

// One end of a two-way link between the application module and the native side: handlers set
// here answer what the other end sends, and what this end sends reaches the other end's handlers.
// Both ends may then use the same channel name, as the stats push does.
class MessengerEnd : public engine::BinaryMessenger {
public:
    static void link(MessengerEnd& a, MessengerEnd& b)
    {
        a.peer_ = &b;
        b.peer_ = &a;
    }

    void send(const std::string& channel, std::vector<std::uint8_t> message, Reply onReply = {}) override
    {
        peer_->incoming_.send(channel, std::move(message), std::move(onReply));
    }
    void setMessageHandler(const std::string& channel, Handler handler) override
    {
        incoming_.setMessageHandler(channel, std::move(handler));
    }

private:
    engine::QtBinaryMessenger incoming_;
    MessengerEnd* peer_ = nullptr;
};

}  // namespace tavonix::bridge::testing
