#pragma once

#include "encodable_value.h"

#include <cstdint>
#include <vector>

namespace tavonix::engine {

class ByteBufferReader;
class ByteBufferWriter;

// The toolkit's standard binary message format (little-endian, one type byte per value).
class StandardMessageCodec {
public:
    static const StandardMessageCodec& instance();

    std::vector<std::uint8_t> encode(const EncodableValue& value) const;
    // Throws CodecError for anything but exactly one well-formed value.
    EncodableValue decode(const std::vector<std::uint8_t>& message) const;

    // Building blocks for formats that put several values into one message (method calls,
    // envelopes): alignment always counts from the start of that whole message.
    void writeValue(ByteBufferWriter& writer, const EncodableValue& value) const;
    EncodableValue readValue(ByteBufferReader& reader) const;

private:
    StandardMessageCodec() = default;

    EncodableValue readValueAtDepth(ByteBufferReader& reader, int depth) const;
    EncodableList readList(ByteBufferReader& reader, int depth) const;
    EncodableMap readMap(ByteBufferReader& reader, int depth) const;
};

}  // namespace tavonix::engine
