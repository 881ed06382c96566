/*
 * Wraps a method call as a coroutine that awaits the decoded reply and maps its three kinds to a
 * returned value or one of two exceptions.
 */
#include "method_channel_async.h"

#include "method_reply_awaiter.h"

#include <utility>

namespace tavonix::engine {

QCoro::Task<EncodableValue> invokeMethodAsync(MethodChannel& channel, const std::string& method,
                                              EncodableValue arguments)
{
    // Copied before the first suspension: the caller's string may not outlive it.
    const std::string methodName = method;
    MethodReply reply = co_await MethodReplyAwaiter(channel, methodName, std::move(arguments));
    switch (reply.kind) {
        case MethodReply::Kind::Success:
            co_return std::move(reply.value);
        case MethodReply::Kind::Error:
            throw PlatformException(std::move(reply.code), std::move(reply.message), std::move(reply.details));
        case MethodReply::Kind::NotImplemented:
            break;
    }
    // Reached only for NotImplemented; the text names both the method and the channel.
    throw MissingPluginException("No implementation found for method " + methodName + " on channel " + channel.name());
}

}  // namespace tavonix::engine
