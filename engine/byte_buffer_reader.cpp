/*
 * Decodes values from a borrowed byte vector by advancing a single position. Every read goes
 * through require, so a short message throws CodecError instead of reading past the end. Sizes use
 * a prefix of one, three or five bytes. Because the reader holds a reference, the vector must
 * outlive it.
 */
#include "byte_buffer_reader.h"

#include "codec_error.h"

#include <bit>

namespace tavonix::engine {

namespace {
// The same markers that ByteBufferWriter writes: the marker byte is followed by two or four
// little-endian bytes.
constexpr std::uint8_t kUint16SizeMarker = 254;
constexpr std::uint8_t kUint32SizeMarker = 255;
}  // namespace

std::uint8_t ByteBufferReader::readByte()
{
    require(1);
    return bytes_[position_++];
}

std::int32_t ByteBufferReader::readInt32()
{
    // The bytes are read as unsigned and then reinterpreted, so FF FF FF FF gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(readLittleEndian(4)));
}

std::int64_t ByteBufferReader::readInt64() { return static_cast<std::int64_t>(readLittleEndian(8)); }

// The bits are taken as they are, so NaN payloads and signed zeros survive.
float ByteBufferReader::readFloat32() { return std::bit_cast<float>(static_cast<std::uint32_t>(readLittleEndian(4))); }

double ByteBufferReader::readFloat64() { return std::bit_cast<double>(readLittleEndian(8)); }

std::string ByteBufferReader::readString(std::size_t length)
{
    require(length);
    // The bytes are copied exactly as they are, with no check of their encoding.
    std::string text(reinterpret_cast<const char*>(bytes_.data() + position_), length);
    position_ += length;
    return text;
}

std::vector<std::uint8_t> ByteBufferReader::readBytes(std::size_t length)
{
    require(length);
    const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(position_);
    std::vector<std::uint8_t> data(first, first + static_cast<std::ptrdiff_t>(length));
    position_ += length;
    return data;
}

// For example, the bytes FE 2C 01 give 300, while a first byte of 0x2A is itself the size 42.
std::size_t ByteBufferReader::readSize(std::size_t elementWidth)
{
    const std::uint8_t first = readByte();
    std::size_t size = first;
    if (first == kUint16SizeMarker) {
        size = static_cast<std::size_t>(readLittleEndian(2));
    } else if (first == kUint32SizeMarker) {
        size = static_cast<std::size_t>(readLittleEndian(4));
    }
    // Dividing avoids overflow in size * elementWidth; for example, size 10 at width 8 with 40
    // bytes left fails because 10 > 5. A width of 0 skips the check.
    if (elementWidth != 0 && size > remaining() / elementWidth) {
        throw CodecError("size " + std::to_string(size) + " at offset " + std::to_string(position_)
                         + " exceeds the message");
    }
    return size;
}

void ByteBufferReader::alignTo(std::size_t alignment)
{
    // Alignment counts from the start of the message; at position 5 with alignment 4, 3 bytes are
    // skipped.
    const std::size_t misalignment = position_ % alignment;
    if (misalignment != 0) {
        const std::size_t padding = alignment - misalignment;
        // The padding is skipped without checking that its bytes are zero.
        require(padding);
        position_ += padding;
    }
}

std::uint64_t ByteBufferReader::readLittleEndian(std::size_t width)
{
    require(width);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Byte i lands at bits 8*i, so 34 12 reads as 0x1234 whatever the host's byte order.
        value |= static_cast<std::uint64_t>(bytes_[position_ + i]) << (8 * i);
    }
    position_ += width;
    return value;
}

void ByteBufferReader::require(std::size_t length) const
{
    // Comparing against what remains cannot overflow the way position + length could.
    if (length > remaining()) {
        throw CodecError("message truncated at offset " + std::to_string(position_));
    }
}

}  // namespace tavonix::engine
