/*
 * Suspends a coroutine on a method call and resumes it from the reply callback, through state
 * shared by the awaiter and that callback.
 */
#include "method_reply_awaiter.h"

#include "method_channel.h"

#include <utility>

namespace tavonix::engine {

MethodReplyAwaiter::MethodReplyAwaiter(MethodChannel& channel, std::string method, EncodableValue arguments)
    : channel_(&channel), method_(std::move(method)), arguments_(std::move(arguments))
{}

MethodReplyAwaiter::~MethodReplyAwaiter()
{
    // The callback can outlive this awaiter; the flag turns a late reply into a no-op.
    if (state_) {
        state_->abandoned = true;
    }
}

bool MethodReplyAwaiter::await_suspend(std::coroutine_handle<> awaiting)
{
    state_->awaiting = awaiting;
    channel_->invokeMethod(method_, std::move(arguments_), [state = state_](MethodReply reply) {
        if (state->abandoned) {
            return;
        }
        state->reply = std::move(reply);
        if (state->suspended) {
            state->awaiting.resume();
        }
    });
    // A messenger that answered synchronously has already filled the reply: do not suspend.
    if (state_->reply) {
        return false;
    }
    // Set only after the synchronous check, so a callback that runs inside invokeMethod stores the
    // reply without resuming.
    state_->suspended = true;
    return true;
}

MethodReply MethodReplyAwaiter::await_resume() { return std::move(*state_->reply); }

}  // namespace tavonix::engine
