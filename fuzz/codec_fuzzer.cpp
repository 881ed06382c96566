// Feeds arbitrary bytes to every decoder. Each must either throw CodecError or produce a value
// whose encoding decodes back to the same encoding (the encoder's output is canonical).
#include "engine/codec_error.h"
#include "engine/standard_message_codec.h"
#include "engine/standard_method_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using tavonix::engine::CodecError;
using tavonix::engine::MethodCall;
using tavonix::engine::MethodReply;
using tavonix::engine::StandardMessageCodec;
using tavonix::engine::StandardMethodCodec;

namespace {

// Aborts instead of using assert, so the check stays in builds where assert is compiled out. The
// abort is what the fuzzer reports as a crash.
void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void fuzzMessage(const std::vector<std::uint8_t>& bytes)
{
    const auto& codec = StandardMessageCodec::instance();
    try {
        // The input need not be canonical. For example, type byte 4 with the eight-byte value 5
        // decodes to 5 and re-encodes as type 3 with four bytes. So only the re-encoding is
        // compared with its own round trip, never with the input.
        const auto encoded = codec.encode(codec.decode(bytes));
        require(codec.encode(codec.decode(encoded)) == encoded);
    } catch (const CodecError&) {
    }
}

void fuzzMethodCall(const std::vector<std::uint8_t>& bytes)
{
    const auto& codec = StandardMethodCodec::instance();
    try {
        // A method call has a similar canonical form: its name and arguments re-encode through the
        // same value writer.
        const auto encoded = codec.encodeMethodCall(codec.decodeMethodCall(bytes));
        require(codec.encodeMethodCall(codec.decodeMethodCall(encoded)) == encoded);
    } catch (const CodecError&) {
    }
}

// NotImplemented maps to the empty vector, which decodeEnvelope maps back to NotImplemented, so
// all three kinds can complete the round trip.
std::vector<std::uint8_t> encodeReply(const MethodReply& reply)
{
    const auto& codec = StandardMethodCodec::instance();
    switch (reply.kind) {
        case MethodReply::Kind::Success:
            return codec.encodeSuccessEnvelope(reply.value);
        case MethodReply::Kind::Error:
            return codec.encodeErrorEnvelope(reply.code, reply.message, reply.details);
        case MethodReply::Kind::NotImplemented:
            break;
    }
    return {};
}

void fuzzEnvelope(const std::vector<std::uint8_t>& bytes)
{
    const auto& codec = StandardMethodCodec::instance();
    try {
        // An error envelope carrying a trailing stack trace decodes without it, so `encoded` is
        // shorter than the input. The round trip is checked from that shorter form onward.
        const auto encoded = encodeReply(codec.decodeEnvelope(bytes));
        require(encodeReply(codec.decodeEnvelope(encoded)) == encoded);
    } catch (const CodecError&) {
    }
}

}  // namespace

// The fuzzing entry point. The bytes are copied once and every decoder gets the same input; a
// CodecError from any of them counts as a pass.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    fuzzMessage(bytes);
    fuzzMethodCall(bytes);
    fuzzEnvelope(bytes);
    return 0;
}
