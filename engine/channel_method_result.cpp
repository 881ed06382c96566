/*
 * Encodes a handler's answer as a reply envelope and passes it to the messenger's reply callback,
 * and replies even when the handler never answered.
 */
#include "channel_method_result.h"

#include "standard_method_codec.h"

#include <iostream>
#include <optional>
#include <utility>

namespace tavonix::engine {

ChannelMethodResult::ChannelMethodResult(BinaryMessenger::Reply reply) : reply_(std::move(reply)) {}

ChannelMethodResult::~ChannelMethodResult()
{
    // error() claims the answer through the base class, so this reply and a concurrent answer
    // cannot both be sent.
    if (!isAnswered()) {
        std::cerr << "MethodResult dropped without an answer; replying NO_REPLY" << std::endl;
        error("NO_REPLY", "The method handler finished without answering");
    }
}

void ChannelMethodResult::answerSuccess(const EncodableValue& value)
{
    sendReply(StandardMethodCodec::instance().encodeSuccessEnvelope(value));
}

void ChannelMethodResult::answerError(const std::string& code, const std::string& message,
                                      const EncodableValue& details)
{
    // An empty message goes out as absent, so the caller sees null rather than an empty string.
    const std::optional<std::string> wireMessage = message.empty() ? std::nullopt : std::optional<std::string>(message);
    sendReply(StandardMethodCodec::instance().encodeErrorEnvelope(code, wireMessage, details));
}

// An empty envelope is what the calling side decodes as NotImplemented.
void ChannelMethodResult::answerNotImplemented() { sendReply({}); }

void ChannelMethodResult::sendReply(std::vector<std::uint8_t> bytes)
{
    if (reply_) {
        reply_(std::move(bytes));
    }
}

}  // namespace tavonix::engine
