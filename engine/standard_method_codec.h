#pragma once

#include "encodable_value.h"
#include "method_call.h"
#include "method_reply.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavonix::engine {

// Method calls and their reply envelopes on top of the standard message codec.
class StandardMethodCodec {
public:
    static const StandardMethodCodec& instance();

    std::vector<std::uint8_t> encodeMethodCall(const MethodCall& call) const;
    // Throws CodecError unless the bytes are a method name string followed by exactly one value.
    MethodCall decodeMethodCall(const std::vector<std::uint8_t>& message) const;

    std::vector<std::uint8_t> encodeSuccessEnvelope(const EncodableValue& value = {}) const;
    std::vector<std::uint8_t> encodeErrorEnvelope(const std::string& code,
                                                  const std::optional<std::string>& message = std::nullopt,
                                                  const EncodableValue& details = {}) const;
    // An empty envelope is NotImplemented; anything else malformed throws CodecError.
    MethodReply decodeEnvelope(const std::vector<std::uint8_t>& envelope) const;

private:
    StandardMethodCodec() = default;
};

}  // namespace tavonix::engine
