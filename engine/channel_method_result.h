#pragma once

#include "binary_messenger.h"
#include "method_result.h"

namespace tavonix::engine {

// Encodes a handler's answer and sends it back as the reply to the call's message. A handler that
// drops it without answering still produces a reply (an error with code "NO_REPLY"), so the caller
// is never left waiting and can tell this fault from a method that does not exist.
class ChannelMethodResult : public MethodResult {
public:
    explicit ChannelMethodResult(BinaryMessenger::Reply reply);
    ~ChannelMethodResult() override;

protected:
    void answerSuccess(const EncodableValue& value) override;
    void answerError(const std::string& code, const std::string& message, const EncodableValue& details) override;
    void answerNotImplemented() override;

private:
    void sendReply(std::vector<std::uint8_t> bytes);

    BinaryMessenger::Reply reply_;
};

}  // namespace tavonix::engine
