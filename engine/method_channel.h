#pragma once

#include "binary_messenger.h"
#include "encodable_value.h"
#include "method_call.h"
#include "method_reply.h"
#include "method_result.h"

#include <functional>
#include <memory>
#include <string>

namespace tavonix::engine {

// A named channel of method calls over a BinaryMessenger, usable from both ends.
class MethodChannel {
public:
    using CallHandler = std::function<void(const MethodCall&, std::unique_ptr<MethodResult>)>;
    using ReplyHandler = std::function<void(MethodReply)>;

    MethodChannel(BinaryMessenger& messenger, std::string name);

    const std::string& name() const { return name_; }
    BinaryMessenger& messenger() const { return messenger_; }

    // Native end. Calls are decoded here; bytes that are no method call get an error reply with
    // code "MALFORMED_CALL". A handler that drops its result unanswered makes the caller see an
    // error with code "NO_REPLY". An empty handler removes the channel's handler.
    void setMethodCallHandler(CallHandler handler);

    // Calling end. A reply that cannot be decoded reaches onReply as an error with code
    // "MALFORMED_REPLY".
    void invokeMethod(const std::string& method, EncodableValue arguments, ReplyHandler onReply = {});

    // The raw message handler that setMethodCallHandler installs, for messengers that place
    // handlers on a particular thread through their own overloads.
    static BinaryMessenger::Handler wrapCallHandler(CallHandler handler);

private:
    BinaryMessenger& messenger_;
    std::string name_;
};

}  // namespace tavonix::engine
