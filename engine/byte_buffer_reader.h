#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavonix::engine {

// Reads little-endian primitives from a message. Every read checks the remaining length first and
// throws CodecError instead of running past the end.
class ByteBufferReader {
public:
    explicit ByteBufferReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    std::uint8_t readByte();
    std::int32_t readInt32();
    std::int64_t readInt64();
    float readFloat32();
    double readFloat64();
    std::string readString(std::size_t length);
    std::vector<std::uint8_t> readBytes(std::size_t length);
    // A size that cannot fit in what is left of the message (counting elementWidth bytes per
    // element) is rejected here, before anyone allocates for it.
    std::size_t readSize(std::size_t elementWidth);
    void alignTo(std::size_t alignment);

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    bool atEnd() const { return position_ == bytes_.size(); }
    void require(std::size_t length) const;

private:
    std::uint64_t readLittleEndian(std::size_t width);

    const std::vector<std::uint8_t>& bytes_;
    std::size_t position_ = 0;
};

}  // namespace tavonix::engine
