/*
 * Serialises values into a byte vector owned by the caller, appending each write at the end.
 * Fixed-width integers share one little-endian routine. The writer holds only a reference, so the
 * vector must outlive it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavonix::engine {

// Appends little-endian primitives to a message; alignment is measured from the message's first byte.
class ByteBufferWriter {
public:
    explicit ByteBufferWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    void writeByte(std::uint8_t value) { bytes_.push_back(value); }
    void writeUint16(std::uint16_t value) { writeLittleEndian(value, sizeof value); }
    void writeUint32(std::uint32_t value) { writeLittleEndian(value, sizeof value); }
    void writeInt32(std::int32_t value);
    void writeInt64(std::int64_t value);
    void writeFloat32(float value);
    void writeFloat64(double value);
    void writeBytes(const std::uint8_t* data, std::size_t length);
    void writeBytes(std::string_view text);
    void writeSize(std::size_t size);
    void alignTo(std::size_t alignment);

private:
    // Called with width set to the caller's sizeof, so it is 2 for writeUint16 and 4 for
    // writeUint32.
    void writeLittleEndian(std::uint64_t value, std::size_t width);

    std::vector<std::uint8_t>& bytes_;
};

}  // namespace tavonix::engine
