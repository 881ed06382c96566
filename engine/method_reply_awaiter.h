#pragma once

#include "encodable_value.h"
#include "method_reply.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <string>

namespace tavonix::engine {

class MethodChannel;

// co_await-able method call: suspends until the reply arrives (on the awaiting thread, as the
// messenger delivers replies to the sender's thread) and yields it. If the awaiting coroutine is
// destroyed first, the late reply is dropped instead of resuming a dead frame.
class MethodReplyAwaiter {
public:
    MethodReplyAwaiter(MethodChannel& channel, std::string method, EncodableValue arguments);
    MethodReplyAwaiter(MethodReplyAwaiter&&) = default;
    ~MethodReplyAwaiter();

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting);
    MethodReply await_resume();

private:
    struct State {
        std::optional<MethodReply> reply;
        std::coroutine_handle<> awaiting;
        bool suspended = false;
        bool abandoned = false;
    };

    MethodChannel* channel_;
    std::string method_;
    EncodableValue arguments_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavonix::engine
