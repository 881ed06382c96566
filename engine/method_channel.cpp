/*
 * Bridges method calls and raw messages. On the handling side, incoming bytes are decoded into a
 * MethodCall and passed to the handler with a result that encodes its answer. On the calling side,
 * a call is encoded and sent, and its reply envelope is decoded. Decoding failures on either side
 * become error replies with fixed codes instead of escaping as exceptions.
 */
#include "method_channel.h"

#include "channel_method_result.h"
#include "codec_error.h"
#include "standard_method_codec.h"

#include <exception>
#include <iostream>
#include <utility>

namespace tavonix::engine {

namespace {

const StandardMethodCodec& methodCodec() { return StandardMethodCodec::instance(); }

void replyMalformedCall(const BinaryMessenger::Reply& reply, const CodecError& error)
{
    std::cerr << "Malformed method call: " << error.what() << std::endl;
    if (reply) {
        reply(methodCodec().encodeErrorEnvelope("MALFORMED_CALL", std::string(error.what())));
    }
}

void dispatchCall(const MethodChannel::CallHandler& handler, const std::vector<std::uint8_t>& message,
                  const BinaryMessenger::Reply& reply)
{
    // An optional is used because the call is decoded inside the try block but used after it.
    std::optional<MethodCall> call;
    try {
        call = methodCodec().decodeMethodCall(message);
    } catch (const CodecError& error) {
        replyMalformedCall(reply, error);
        return;
    }
    // An exception must not unwind into the event loop; the dropped result still answers.
    try {
        handler(*call, std::make_unique<ChannelMethodResult>(reply));
    } catch (const std::exception& error) {
        std::cerr << "Method handler for \"" << call->method() << "\" threw: " << error.what() << std::endl;
    }
}

// Never throws: an envelope that cannot be decoded becomes an Error reply carrying the decoder's
// text as its message.
MethodReply decodeReply(const std::vector<std::uint8_t>& envelope)
{
    try {
        return methodCodec().decodeEnvelope(envelope);
    } catch (const CodecError& error) {
        MethodReply reply;
        reply.kind = MethodReply::Kind::Error;
        reply.code = "MALFORMED_REPLY";
        reply.message = error.what();
        return reply;
    }
}

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name))
{}

void MethodChannel::setMethodCallHandler(CallHandler handler)
{
    // An empty handler is not wrapped, so clearing passes an empty Handler to the messenger.
    messenger_.setMessageHandler(name_, handler ? wrapCallHandler(std::move(handler)) : BinaryMessenger::Handler{});
}

BinaryMessenger::Handler MethodChannel::wrapCallHandler(CallHandler handler)
{
    return [handler = std::move(handler)](const std::vector<std::uint8_t>& message, BinaryMessenger::Reply reply) {
        dispatchCall(handler, message, reply);
    };
}

void MethodChannel::invokeMethod(const std::string& method, EncodableValue arguments, ReplyHandler onReply)
{
    auto message = methodCodec().encodeMethodCall(MethodCall(method, std::move(arguments)));
    // With no reply handler nothing waits for the answer, so the message is sent without a reply
    // callback.
    if (!onReply) {
        messenger_.send(name_, std::move(message));
        return;
    }
    messenger_.send(name_, std::move(message), [onReply = std::move(onReply)](std::vector<std::uint8_t> envelope) {
        onReply(decodeReply(envelope));
    });
}

}  // namespace tavonix::engine
