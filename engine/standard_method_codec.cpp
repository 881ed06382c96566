/*
 * Frames method calls and their replies with the standard message codec. A call is two consecutive
 * values: the name string, then the arguments. A success envelope is a zero byte and one value. An
 * error envelope is a one byte followed by a code string, a message that may be null, and details.
 * Every decoder reads through the single StandardMessageCodec instance with one ByteBufferReader
 * per message, so alignment counts from the start of the whole message. Each rejects trailing
 * bytes with CodecError.
 */
#include "standard_method_codec.h"

#include "byte_buffer_reader.h"
#include "byte_buffer_writer.h"
#include "codec_error.h"
#include "standard_message_codec.h"

namespace tavonix::engine {

namespace {

// These kind bytes open every envelope, and decodeEnvelope accepts no other value.
constexpr std::uint8_t kSuccessEnvelope = 0;
constexpr std::uint8_t kErrorEnvelope = 1;

const StandardMessageCodec& messageCodec() { return StandardMessageCodec::instance(); }

// Shared by the decoders so that a message with bytes left after its last expected value fails,
// naming the part it followed and the offset.
void expectEnd(const ByteBufferReader& reader, const char* what)
{
    if (!reader.atEnd()) {
        throw CodecError(std::string("unexpected bytes after the ") + what + " at offset "
                         + std::to_string(reader.position()));
    }
}

// A null value gives nullopt and a string is moved out. Any other value, an int32 for example,
// throws with `what` in the message.
std::optional<std::string> readOptionalString(ByteBufferReader& reader, const char* what)
{
    EncodableValue value = messageCodec().readValue(reader);
    if (value.isNull()) {
        return std::nullopt;
    }
    if (auto* text = std::get_if<std::string>(&value)) {
        return std::move(*text);
    }
    throw CodecError(std::string("error envelope ") + what + " is neither a string nor null");
}

// A success envelope holds exactly one value after its kind byte. A second value fails in
// expectEnd.
MethodReply readSuccess(ByteBufferReader& reader)
{
    MethodReply reply;
    reply.kind = MethodReply::Kind::Success;
    reply.value = messageCodec().readValue(reader);
    expectEnd(reader, "success value");
    return reply;
}

MethodReply readError(ByteBufferReader& reader)
{
    MethodReply reply;
    reply.kind = MethodReply::Kind::Error;
    EncodableValue code = messageCodec().readValue(reader);
    // The code must be a string, whereas the message may be null.
    auto* codeText = std::get_if<std::string>(&code);
    if (codeText == nullptr) {
        throw CodecError("error envelope code is not a string");
    }
    reply.code = std::move(*codeText);
    reply.message = readOptionalString(reader, "message");
    reply.details = messageCodec().readValue(reader);
    // Some senders add a stack trace; it is accepted and dropped.
    if (!reader.atEnd()) {
        // At most one extra value is accepted, and it must be a string or null. The decoded text
        // is discarded. A second extra value still fails in expectEnd below.
        readOptionalString(reader, "stack trace");
    }
    expectEnd(reader, "error envelope");
    return reply;
}

}  // namespace

const StandardMethodCodec& StandardMethodCodec::instance()
{
    static const StandardMethodCodec codec;
    return codec;
}

std::vector<std::uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call) const
{
    std::vector<std::uint8_t> bytes;
    ByteBufferWriter writer(bytes);
    // The name is wrapped as a string value, which decodeMethodCall requires to come first.
    messageCodec().writeValue(writer, EncodableValue(call.method()));
    messageCodec().writeValue(writer, call.arguments());
    return bytes;
}

MethodCall StandardMethodCodec::decodeMethodCall(const std::vector<std::uint8_t>& message) const
{
    ByteBufferReader reader(message);
    EncodableValue name = messageCodec().readValue(reader);
    auto* method = std::get_if<std::string>(&name);
    if (method == nullptr) {
        throw CodecError("method name is not a string");
    }
    EncodableValue arguments = messageCodec().readValue(reader);
    expectEnd(reader, "method arguments");
    // The name string is moved out of its variant rather than copied.
    return MethodCall(std::move(*method), std::move(arguments));
}

std::vector<std::uint8_t> StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) const
{
    std::vector<std::uint8_t> bytes;
    ByteBufferWriter writer(bytes);
    writer.writeByte(kSuccessEnvelope);
    messageCodec().writeValue(writer, value);
    return bytes;
}

std::vector<std::uint8_t> StandardMethodCodec::encodeErrorEnvelope(const std::string& code,
                                                                   const std::optional<std::string>& message,
                                                                   const EncodableValue& details) const
{
    std::vector<std::uint8_t> bytes;
    ByteBufferWriter writer(bytes);
    writer.writeByte(kErrorEnvelope);
    messageCodec().writeValue(writer, EncodableValue(code));
    // A missing message is written as null, which readOptionalString maps back to nullopt.
    messageCodec().writeValue(writer, message ? EncodableValue(*message) : EncodableValue());
    messageCodec().writeValue(writer, details);
    return bytes;
}

MethodReply StandardMethodCodec::decodeEnvelope(const std::vector<std::uint8_t>& envelope) const
{
    if (envelope.empty()) {
        // A default MethodReply, which the header documents as NotImplemented. Nothing is read.
        return MethodReply{};
    }
    ByteBufferReader reader(envelope);
    const std::uint8_t kind = reader.readByte();
    if (kind == kSuccessEnvelope) {
        return readSuccess(reader);
    }
    if (kind == kErrorEnvelope) {
        return readError(reader);
    }
    // For example, an envelope starting with byte 2 throws here before any value is read.
    throw CodecError("unknown envelope kind " + std::to_string(kind));
}

}  // namespace tavonix::engine
