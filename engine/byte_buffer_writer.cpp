/*
 * Appends encoded values to a growing byte vector. Numbers go out little-endian, byte by byte, and
 * sizes take the one-, three- or five-byte prefix that ByteBufferReader reads back. Text and raw
 * bytes are appended without a length, so callers write the size first. The only error is a size
 * beyond 32 bits.
 */
#include "byte_buffer_writer.h"

#include "codec_error.h"

#include <bit>

namespace tavonix::engine {

namespace {
// Sizes 0 to 253 fit in one byte; 254 and 255 are kept as markers.
constexpr std::size_t kLargestOneByteSize = 253;
constexpr std::uint8_t kUint16SizeMarker = 254;
constexpr std::uint8_t kUint32SizeMarker = 255;
}  // namespace

void ByteBufferWriter::writeInt32(std::int32_t value)
{
    // Cast to unsigned first, so -1 is written as FF FF FF FF.
    writeLittleEndian(static_cast<std::uint32_t>(value), sizeof value);
}

void ByteBufferWriter::writeInt64(std::int64_t value)
{
    writeLittleEndian(static_cast<std::uint64_t>(value), sizeof value);
}

void ByteBufferWriter::writeFloat32(float value)
{
    // The raw bit pattern is written, so the reader's bit_cast gives back the same float.
    writeLittleEndian(std::bit_cast<std::uint32_t>(value), sizeof value);
}

void ByteBufferWriter::writeFloat64(double value)
{
    writeLittleEndian(std::bit_cast<std::uint64_t>(value), sizeof value);
}

void ByteBufferWriter::writeBytes(const std::uint8_t* data, std::size_t length)
{
    bytes_.insert(bytes_.end(), data, data + length);
}

// No length prefix is written here, so a matching writeSize must come before it.
void ByteBufferWriter::writeBytes(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }

void ByteBufferWriter::writeSize(std::size_t size)
{
    // For example, 300 gives FE 2C 01, and 70000 gives FF 70 11 01 00.
    if (size <= kLargestOneByteSize) {
        writeByte(static_cast<std::uint8_t>(size));
    } else if (size <= 0xFFFF) {
        writeByte(kUint16SizeMarker);
        writeUint16(static_cast<std::uint16_t>(size));
    } else if (size <= 0xFFFFFFFFu) {
        writeByte(kUint32SizeMarker);
        writeUint32(static_cast<std::uint32_t>(size));
    } else {
        // There is no marker for anything wider than 32 bits.
        throw CodecError("value too large to encode");
    }
}

void ByteBufferWriter::alignTo(std::size_t alignment)
{
    // Zeros are added counting from the start of the buffer, which matches the reader's alignTo on
    // the same message.
    while (bytes_.size() % alignment != 0) {
        bytes_.push_back(0);
    }
}

// Byte by byte so the output is little-endian whatever the host order.
void ByteBufferWriter::writeLittleEndian(std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace tavonix::engine
