/*
 * Encodes and decodes EncodableValue trees in a tagged binary format: each value starts with a
 * type byte, strings, lists and maps then carry a size, and then the content follows. Writing
 * dispatches on the variant's alternative with std::visit and recurses into list elements and map
 * entries. Reading switches on the type byte and recurses through readValueAtDepth, readList and
 * readMap, which carry a nesting depth that only containers raise. Doubles and typed arrays are
 * padded to their element size by the writer and reader, so both must count offsets from the same
 * origin.
 */
#include "standard_message_codec.h"

#include "byte_buffer_reader.h"
#include "byte_buffer_writer.h"
#include "codec_error.h"

#include <limits>
#include <string>
#include <type_traits>

namespace tavonix::engine {

namespace {

// The numbers are part of the wire format: renumbering one makes bytes written with the old number
// decode as another type or fail as unknown.
enum TypeByte : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// Real messages nest a few levels; the limit keeps hostile input from exhausting the stack.
constexpr int kMaxNestingDepth = 128;

// Chooses the width writeInteger uses, whichever of the two integer alternatives the value came
// from.
bool fitsInInt32(std::int64_t value)
{
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// The narrowest encoding wins. For example, 5 becomes type byte 3 and four bytes, while 2^31
// becomes type byte 4 and eight bytes. So an int64 alternative holding 5 decodes back as an int32.
void writeInteger(ByteBufferWriter& writer, std::int64_t value)
{
    if (fitsInInt32(value)) {
        writer.writeByte(kInt32);
        writer.writeInt32(static_cast<std::int32_t>(value));
    } else {
        writer.writeByte(kInt64);
        writer.writeInt64(value);
    }
}

// Writes the type byte, the element count and padding, then the bare elements with no type byte
// each, because the list's type byte already fixes them.
template <typename Element, typename WriteElement>
void writeTypedList(ByteBufferWriter& writer, std::uint8_t type, const std::vector<Element>& list,
                    WriteElement writeElement)
{
    writer.writeByte(type);
    writer.writeSize(list.size());
    // The padding comes after the count so the first element starts at a multiple of its own size.
    // The reader mirrors this with alignTo before reading any element.
    writer.alignTo(sizeof(Element));
    for (const Element& element : list) {
        writeElement(element);
    }
}

// Mirror of writeTypedList. The caller has already consumed the type byte, and readElement reads
// one bare element.
template <typename Element, typename ReadElement>
std::vector<Element> readTypedList(ByteBufferReader& reader, ReadElement readElement)
{
    // Passes the per-element size, the same way readList and readMap pass the least bytes an
    // element or entry can take.
    const std::size_t count = reader.readSize(sizeof(Element));
    reader.alignTo(sizeof(Element));
    // Asks for all `count` elements' bytes before reserving, so the vector is not sized from the
    // count alone.
    reader.require(count * sizeof(Element));
    std::vector<Element> list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back(readElement());
    }
    return list;
}

}  // namespace

// A function-local static is initialised once, and that is thread-safe since C++11, so every
// caller shares one codec.
const StandardMessageCodec& StandardMessageCodec::instance()
{
    static const StandardMessageCodec codec;
    return codec;
}

std::vector<std::uint8_t> StandardMessageCodec::encode(const EncodableValue& value) const
{
    std::vector<std::uint8_t> bytes;
    ByteBufferWriter writer(bytes);
    writeValue(writer, value);
    return bytes;
}

// Reads exactly one value. For example, the bytes 0 0 decode their first null and then throw,
// because a byte remains at offset 1.
EncodableValue StandardMessageCodec::decode(const std::vector<std::uint8_t>& message) const
{
    ByteBufferReader reader(message);
    EncodableValue value = readValue(reader);
    if (!reader.atEnd()) {
        throw CodecError("unexpected bytes after the value at offset " + std::to_string(reader.position()));
    }
    return value;
}

void StandardMessageCodec::writeValue(ByteBufferWriter& writer, const EncodableValue& value) const
{
    std::visit(
        [this, &writer](const auto& content) {
            using T = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                writer.writeByte(kNull);
            } else if constexpr (std::is_same_v<T, bool>) {
                // A bool is its type byte alone, with no payload.
                writer.writeByte(content ? kTrue : kFalse);
            } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
                writeInteger(writer, content);
            } else if constexpr (std::is_same_v<T, double>) {
                writer.writeByte(kFloat64);
                // Padding after the type byte puts the eight-byte double at a multiple of eight
                // from the start of the message.
                writer.alignTo(8);
                writer.writeFloat64(content);
            } else if constexpr (std::is_same_v<T, std::string>) {
                writer.writeByte(kString);
                // The size is the byte length of the std::string, and the bytes are written as
                // they are.
                writer.writeSize(content.size());
                writer.writeBytes(content);
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                writer.writeByte(kUint8List);
                writer.writeSize(content.size());
                writer.writeBytes(content.data(), content.size());
            } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
                writeTypedList(writer, kInt32List, content, [&writer](std::int32_t v) { writer.writeInt32(v); });
            } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
                writeTypedList(writer, kInt64List, content, [&writer](std::int64_t v) { writer.writeInt64(v); });
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                writeTypedList(writer, kFloat32List, content, [&writer](float v) { writer.writeFloat32(v); });
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                writeTypedList(writer, kFloat64List, content, [&writer](double v) { writer.writeFloat64(v); });
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                // Each element carries its own type byte through the recursive call, so the list
                // can mix types. Writing sets no depth limit.
                writer.writeByte(kList);
                writer.writeSize(content.size());
                for (const EncodableValue& element : content) {
                    writeValue(writer, element);
                }
            } else {
                // If EncodableValue gains an alternative not handled above, compilation fails here
                // instead of writing a map.
                static_assert(std::is_same_v<T, EncodableMap>);
                writer.writeByte(kMap);
                writer.writeSize(content.size());
                // Keys are full values and are written before their element, the order readMap
                // reads them back in.
                for (const auto& [key, element] : content) {
                    writeValue(writer, key);
                    writeValue(writer, element);
                }
            }
        },
        value.variant());
}

EncodableValue StandardMessageCodec::readValue(ByteBufferReader& reader) const { return readValueAtDepth(reader, 0); }

// `depth` counts the containers entered. Scalars never check it, and only readList and readMap
// compare it with the limit.
EncodableValue StandardMessageCodec::readValueAtDepth(ByteBufferReader& reader, int depth) const
{
    // Saved before the type byte is consumed, so the error names where the bad value starts.
    const std::size_t typeOffset = reader.position();
    const std::uint8_t type = reader.readByte();
    switch (type) {
        case kNull:
            // A default EncodableValue holds std::monostate, the null that writeValue maps to
            // kNull.
            return {};
        case kTrue:
            return true;
        case kFalse:
            return false;
        case kInt32:
            return reader.readInt32();
        case kInt64:
            return reader.readInt64();
        case kFloat64:
            reader.alignTo(8);
            return reader.readFloat64();
        case kString:
            // The size is read first, as the argument is evaluated before readString, and each
            // character takes at least one byte.
            return reader.readString(reader.readSize(1));
        case kUint8List:
            return reader.readBytes(reader.readSize(1));
        case kInt32List:
            return readTypedList<std::int32_t>(reader, [&reader] { return reader.readInt32(); });
        case kInt64List:
            return readTypedList<std::int64_t>(reader, [&reader] { return reader.readInt64(); });
        case kFloat32List:
            return readTypedList<float>(reader, [&reader] { return reader.readFloat32(); });
        case kFloat64List:
            return readTypedList<double>(reader, [&reader] { return reader.readFloat64(); });
        case kList:
            // The raised depth is checked inside readList before any element is read.
            return readList(reader, depth + 1);
        case kMap:
            return readMap(reader, depth + 1);
        default:
            throw CodecError("unknown type byte " + std::to_string(type) + " at offset " + std::to_string(typeOffset));
    }
}

EncodableList StandardMessageCodec::readList(ByteBufferReader& reader, int depth) const
{
    // A top-level list arrives with depth 1, so 128 nested lists are read. The 129th arrives with
    // depth 129 and throws.
    if (depth > kMaxNestingDepth) {
        throw CodecError("values nested too deeply");
    }
    // Every element takes at least its type byte.
    const std::size_t count = reader.readSize(1);
    EncodableList list;
    // Reserving from the count is bounded by readSize(1), which weighs each element at least one
    // byte.
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back(readValueAtDepth(reader, depth));
    }
    return list;
}

EncodableMap StandardMessageCodec::readMap(ByteBufferReader& reader, int depth) const
{
    if (depth > kMaxNestingDepth) {
        throw CodecError("values nested too deeply");
    }
    // Every entry takes at least a key and a value type byte.
    const std::size_t count = reader.readSize(2);
    EncodableMap map;
    for (std::size_t i = 0; i < count; ++i) {
        // The key comes before its value, matching writeValue's order. Keys may be any value,
        // containers included, at the same depth.
        EncodableValue key = readValueAtDepth(reader, depth);
        EncodableValue value = readValueAtDepth(reader, depth);
        // A repeated key keeps its last value, as a sender that repeats itself presumably means.
        map.insert_or_assign(std::move(key), std::move(value));
    }
    return map;
}

}  // namespace tavonix::engine
