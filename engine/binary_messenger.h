#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavonix::engine {

// Carries encoded messages between the two ends of named channels. One handler per channel name;
// a message to a channel without a handler is answered with an empty byte vector.
class BinaryMessenger {
public:
    using Reply = std::function<void(std::vector<std::uint8_t>)>;
    using Handler = std::function<void(const std::vector<std::uint8_t>& message, Reply reply)>;

    virtual ~BinaryMessenger() = default;

    virtual void send(const std::string& channel, std::vector<std::uint8_t> message, Reply onReply = {}) = 0;
    // An empty handler removes the channel's handler.
    virtual void setMessageHandler(const std::string& channel, Handler handler) = 0;
};

}  // namespace tavonix::engine
