/*
 * Checks the standard message and method codecs against fixed byte sequences, round trips and
 * rejected inputs. Table-driven parameterized suites (GoldenBytes, SizeThresholds, FloatAlignment
 * and the three Malformed tables) push their cases through the shared codec instances returned by
 * codec() and methodCodec(). Each case compares encoder output with the expected bytes, decodes
 * and compares values, or expects CodecError. Plain tests cover integer width narrowing, 8-byte
 * alignment of floating payloads counted from the message start, method call and envelope layouts,
 * the nesting depth limit, and the findValue/isNull helpers.
 */
#include "engine/codec_error.h"
#include "engine/encodable_value.h"
#include "engine/standard_message_codec.h"
#include "engine/standard_method_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace tavonix::engine;

namespace {

using Bytes = std::vector<std::uint8_t>;

// No test builds its own codec; every encode and decode in this file goes through these two
// instances.
const StandardMessageCodec& codec() { return StandardMessageCodec::instance(); }

const StandardMethodCodec& methodCodec() { return StandardMethodCodec::instance(); }

// Joins byte pieces in order, so padding runs can be written with zeros(); e.g. concat({{0x06},
// zeros(7), payload}) gives a tag, seven zero bytes, then the payload.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes zeros(std::size_t count) { return Bytes(count, 0); }

// One row of the golden table: a value, the exact bytes it must encode to, and a name used for
// printing and as the generated test name.
struct GoldenCase {
    const char* name;
    EncodableValue value;
    Bytes bytes;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const GoldenCase& golden) { return out << golden.name; }

class GoldenBytes : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenBytes, EncodesToTheGoldenBytes) { EXPECT_EQ(codec().encode(GetParam().value), GetParam().bytes); }

// Decoding direction; EncodableValue is compared with == inside EXPECT_TRUE, so a failure reports
// the case name rather than the values.
TEST_P(GoldenBytes, DecodesTheGoldenBytes) { EXPECT_TRUE(codec().decode(GetParam().bytes) == GetParam().value); }

// Multi-byte numbers are little-endian: int32 -2 becomes fe ff ff ff, and int64 0x100000000 puts
// its 1 in the fifth payload byte. Float64 rows carry zeros between tag and payload because the
// payload starts at a multiple of 8 from the message start: tag at offset 0, seven zeros, payload
// at 8. The empty float64 list still pads after its count: tag and count fill offsets 0 and 1, six
// zeros reach 8.
INSTANTIATE_TEST_SUITE_P(
    EveryType, GoldenBytes,
    testing::Values(
        GoldenCase{"null", EncodableValue(), {0x00}}, GoldenCase{"true", EncodableValue(true), {0x01}},
        GoldenCase{"false", EncodableValue(false), {0x02}},
        GoldenCase{"int32", EncodableValue(std::int32_t{-2}), {0x03, 0xfe, 0xff, 0xff, 0xff}},
        GoldenCase{
            "int32Max", EncodableValue(std::numeric_limits<std::int32_t>::max()), {0x03, 0xff, 0xff, 0xff, 0x7f}},
        GoldenCase{"int64", EncodableValue(std::int64_t{0x100000000}), {0x04, 0, 0, 0, 0, 1, 0, 0, 0}},
        GoldenCase{
            "int64Min", EncodableValue(std::numeric_limits<std::int64_t>::min()), {0x04, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        GoldenCase{"float64", EncodableValue(1.0), concat({{0x06}, zeros(7), {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}})},
        GoldenCase{"string", EncodableValue("hi"), {0x07, 0x02, 'h', 'i'}},
        GoldenCase{"utf8String", EncodableValue("连接"), {0x07, 0x06, 0xe8, 0xbf, 0x9e, 0xe6, 0x8e, 0xa5}},
        GoldenCase{"emptyString", EncodableValue(""), {0x07, 0x00}},
        GoldenCase{"uint8List", EncodableValue(std::vector<std::uint8_t>{1, 2, 0xff}), {0x08, 0x03, 1, 2, 0xff}},
        GoldenCase{"int32List",
                   EncodableValue(std::vector<std::int32_t>{1, -1}),
                   {0x09, 0x02, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
        GoldenCase{"int64List", EncodableValue(std::vector<std::int64_t>{1}),
                   concat({{0x0a, 0x01}, zeros(6), {1, 0, 0, 0, 0, 0, 0, 0}})},
        GoldenCase{"float32List", EncodableValue(std::vector<float>{1.5f}), {0x0e, 0x01, 0, 0, 0, 0, 0xc0, 0x3f}},
        GoldenCase{"float64List", EncodableValue(std::vector<double>{0.5}),
                   concat({{0x0b, 0x01}, zeros(6), {0, 0, 0, 0, 0, 0, 0xe0, 0x3f}})},
        GoldenCase{"emptyFloat64List", EncodableValue(std::vector<double>{}), concat({{0x0b, 0x00}, zeros(6)})},
        GoldenCase{"list", EncodableValue(EncodableList{1, "a"}), {0x0c, 0x02, 0x03, 1, 0, 0, 0, 0x07, 0x01, 'a'}},
        GoldenCase{"stringKeyedMap",
                   EncodableValue(EncodableMap{{"a", EncodableValue()}}),
                   {0x0d, 0x01, 0x07, 0x01, 'a', 0x00}},
        // Keys go out in the map's order: by alternative (bool, int32, string), then by value.
        GoldenCase{"mixedKeyMap",
                   EncodableValue(EncodableMap{{"b", 1}, {2, 2}, {true, 3}}),
                   {0x0d, 0x03, 0x01, 0x03, 3, 0,    0,    0,   0x03, 2, 0, 0, 0,
                    0x03, 2,    0,    0,    0, 0x07, 0x01, 'b', 0x03, 1, 0, 0, 0}}),
    [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

// An int64 that fits in 32 bits is written with the int32 tag and four bytes and decodes as int32,
// so the int64 alternative is not kept across a round trip; int32 max plus one is the first value
// that keeps the int64 tag.
TEST(IntegerWidth, Int64ThatFitsTravelsAsInt32)
{
    EXPECT_EQ(codec().encode(EncodableValue(std::int64_t{7})), (Bytes{0x03, 7, 0, 0, 0}));
    EXPECT_EQ(codec().encode(EncodableValue(std::int64_t{std::numeric_limits<std::int32_t>::min()})),
              (Bytes{0x03, 0, 0, 0, 0x80}));
    EXPECT_EQ(codec().encode(EncodableValue(std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1))[0], 0x04);
    const EncodableValue decoded = codec().decode(codec().encode(EncodableValue(std::int64_t{7})));
    EXPECT_EQ(std::get<std::int32_t>(decoded), 7);
}

// integerValue picks the narrowest alternative: zero and both int32 extremes must come out as
// int32, values one past either extreme and int64 max must stay int64, and integerOf reads either
// width back to the same number.
TEST(IntegerWidth, ValuesAreMadeNarrowWhereTheyFitAndReadInEitherWidth)
{
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t int32Min = std::numeric_limits<std::int32_t>::min();
    for (const std::int64_t number : {std::int64_t{0}, int32Max, int32Min}) {
        EXPECT_TRUE(std::holds_alternative<std::int32_t>(integerValue(number))) << number;
        EXPECT_EQ(integerOf(integerValue(number)), number);
    }
    for (const std::int64_t number : {int32Max + 1, int32Min - 1, std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_TRUE(std::holds_alternative<std::int64_t>(integerValue(number))) << number;
        EXPECT_EQ(integerOf(integerValue(number)), number);
    }
    // integerOf gives nullopt for every non-integer alternative, even a double holding a whole
    // number or a string of digits.
    EXPECT_EQ(integerOf(EncodableValue(2.0)), std::nullopt);
    EXPECT_EQ(integerOf(EncodableValue("7")), std::nullopt);
    EXPECT_EQ(integerOf(EncodableValue()), std::nullopt);
}

// A string or list length and the leading bytes its encoding must start with: the type tag, then
// the size prefix.
struct SizeCase {
    std::size_t length;
    Bytes header;
};

class SizeThresholds : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeThresholds, StringHeaderAndRoundTrip)
{
    const std::string text(GetParam().length, 'x');
    const Bytes encoded = codec().encode(EncodableValue(text));
    // Takes only as many leading bytes as the expected header holds, because the header runs from
    // 2 to 6 bytes depending on the length.
    const Bytes header(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(GetParam().header.size()));
    EXPECT_EQ(header, GetParam().header);
    // Header plus one byte per character: nothing else, no padding or terminator, follows a
    // string's size prefix.
    EXPECT_EQ(encoded.size(), GetParam().header.size() + text.size());
    EXPECT_EQ(std::get<std::string>(codec().decode(encoded)), text);
}

TEST_P(SizeThresholds, ListOfNullsRoundTrips)
{
    // A list of `length` null elements, each of which encodes as a single byte.
    const EncodableList list(GetParam().length);
    const Bytes encoded = codec().encode(EncodableValue(list));
    // Only the byte after the list tag is checked: the one-byte count or the size marker, the same
    // as for a string of that length.
    EXPECT_EQ(encoded[1], GetParam().header[1]);
    EXPECT_EQ(std::get<EncodableList>(codec().decode(encoded)).size(), list.size());
}

// Sizes up to 253 fit in one byte; 254 switches to marker 0xfe plus a two-byte little-endian count
// (254 becomes fe 00), which lasts to 65535 (ff ff); 65536 takes marker 0xff plus four bytes (00
// 00 01 00).
INSTANTIATE_TEST_SUITE_P(Boundaries, SizeThresholds,
                         testing::Values(SizeCase{253, {0x07, 0xfd}}, SizeCase{254, {0x07, 0xfe, 0xfe, 0x00}},
                                         SizeCase{65535, {0x07, 0xfe, 0xff, 0xff}},
                                         SizeCase{65536, {0x07, 0xff, 0x00, 0x00, 0x01, 0x00}}));

// A list of `prefix` nulls and then a double: the double's payload must start at a multiple of 8
// counted from the first byte of the message, whatever comes before it.
class FloatAlignment : public testing::TestWithParam<int> {};

TEST_P(FloatAlignment, Float64PayloadStartsAtMultipleOfEight)
{
    const int prefix = GetParam();
    EncodableList list(static_cast<std::size_t>(prefix));
    list.emplace_back(-2.5);
    const Bytes encoded = codec().encode(EncodableValue(list));

    // The list tag sits at 0 and its one-byte count at 1 (prefix is at most 8), then come `prefix`
    // one-byte nulls, so the double's tag lands at 2 + prefix.
    const std::size_t typeByte = 2 + static_cast<std::size_t>(prefix);
    ASSERT_EQ(encoded[typeByte], 0x06);
    // Rounds the byte after the tag up to a multiple of 8; prefix 0 puts the tag at 2 and the
    // payload at 8 after five padding bytes, while prefix 5 puts the tag at 7 and the payload at 8
    // with no padding.
    const std::size_t payload = (typeByte + 1 + 7) / 8 * 8;
    // The double is the last element, so its eight payload bytes must end the message.
    ASSERT_EQ(encoded.size(), payload + 8);
    for (std::size_t i = typeByte + 1; i < payload; ++i) {
        EXPECT_EQ(encoded[i], 0) << "padding byte " << i;
    }
    // 0xc0 is the high byte of -2.5 in little-endian IEEE 754, which shows the payload was not
    // shifted within the message.
    EXPECT_EQ(encoded[payload + 7], 0xc0);
    EXPECT_EQ(std::get<double>(std::get<EncodableList>(codec().decode(encoded)).back()), -2.5);
}

// Float32, float64, int32 and int64 lists each follow the growing prefix, so their data start at
// varying offsets; only the round trip is checked here, not the padding bytes.
TEST_P(FloatAlignment, TypedListsAlignTheirData)
{
    const int prefix = GetParam();
    EncodableList list(static_cast<std::size_t>(prefix));
    list.emplace_back(std::vector<float>{0.25f});
    list.emplace_back(std::vector<double>{0.25});
    list.emplace_back(std::vector<std::int32_t>{-7});
    list.emplace_back(std::vector<std::int64_t>{-7});
    const Bytes encoded = codec().encode(EncodableValue(list));
    EXPECT_TRUE(codec().decode(encoded) == EncodableValue(list));
}

// Range excludes its end, so prefixes 0 through 8 run, which covers every remainder modulo 8.
INSTANTIATE_TEST_SUITE_P(OddOffsets, FloatAlignment, testing::Range(0, 9));

TEST(FloatAlignment, CountsFromTheStartOfTheWholeMethodMessage)
{
    const Bytes call = methodCodec().encodeMethodCall(MethodCall("m", 1.0));
    // The call is the name value followed directly by the arguments value; "m" takes three bytes
    // and the double's tag a fourth, so four zeros reach offset 8, counted from the start of the
    // call and not from the start of the arguments.
    EXPECT_EQ(call, concat({{0x07, 0x01, 'm', 0x06}, zeros(4), {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}}));
    EXPECT_EQ(std::get<double>(methodCodec().decodeMethodCall(call).arguments()), 1.0);

    const Bytes envelope = methodCodec().encodeSuccessEnvelope(1.0);
    // In the success envelope the kind byte is at 0 and the value's tag at 1, so six zeros bring
    // the payload to offset 8.
    EXPECT_EQ(envelope, concat({{0x00, 0x06}, zeros(6), {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}}));
    EXPECT_EQ(std::get<double>(methodCodec().decodeEnvelope(envelope).value), 1.0);
}

// Every alternative appears nested in one map, including an int key whose value is a map keyed by
// a list; only the round trip is checked.
TEST(RoundTrip, NestedValueOfEveryType)
{
    const EncodableValue value(EncodableMap{
        {"null", EncodableValue()},
        {"flags", EncodableList{true, false}},
        {"ints", EncodableList{std::int32_t{-1}, std::int64_t{1} << 40}},
        {"double", 3.25},
        {"text", "服务器"},
        {"bytes", std::vector<std::uint8_t>{0, 255}},
        {"int32s", std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min()}},
        {"int64s", std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max()}},
        {"float32s", std::vector<float>{-0.5f, 2.0f}},
        {"float64s", std::vector<double>{1e300}},
        {EncodableValue(42), EncodableMap{{EncodableList{1}, "list key"}}},
    });
    EXPECT_TRUE(codec().decode(codec().encode(value)) == value);
}

TEST(MethodCallCodec, GoldenBytesAndRoundTrip)
{
    const MethodCall call("startVpn", EncodableMap{{"port", 8080}});
    const Bytes bytes = methodCodec().encodeMethodCall(call);
    // No outer list wraps the call: a string holding the method name, then the arguments map
    // directly, with 8080 written as 90 1f 00 00.
    EXPECT_EQ(bytes, (Bytes{0x07, 0x08, 's', 't', 'a', 'r', 't',  'V',  'p',  'n', 0x0d, 0x01,
                            0x07, 0x04, 'p', 'o', 'r', 't', 0x03, 0x90, 0x1f, 0,   0}));
    const MethodCall decoded = methodCodec().decodeMethodCall(bytes);
    EXPECT_EQ(decoded.method(), "startVpn");
    EXPECT_TRUE(decoded.arguments() == call.arguments());
}

TEST(Envelopes, SuccessGoldenBytes)
{
    // A success envelope is the kind byte 0x00 followed by the encoded value.
    const Bytes bytes = methodCodec().encodeSuccessEnvelope(true);
    EXPECT_EQ(bytes, (Bytes{0x00, 0x01}));
    const MethodReply reply = methodCodec().decodeEnvelope(bytes);
    EXPECT_EQ(reply.kind, MethodReply::Kind::Success);
    EXPECT_TRUE(reply.value == EncodableValue(true));
}

TEST(Envelopes, ErrorGoldenBytesWithAndWithoutMessage)
{
    // An error envelope is kind 0x01, then the code string, the message as a string or null, and
    // the details value.
    const Bytes withMessage = methodCodec().encodeErrorEnvelope("E", std::string("msg"), 5);
    EXPECT_EQ(withMessage, (Bytes{0x01, 0x07, 0x01, 'E', 0x07, 0x03, 'm', 's', 'g', 0x03, 5, 0, 0, 0}));
    MethodReply reply = methodCodec().decodeEnvelope(withMessage);
    EXPECT_EQ(reply.kind, MethodReply::Kind::Error);
    EXPECT_EQ(reply.code, "E");
    EXPECT_EQ(reply.message, "msg");
    EXPECT_TRUE(reply.details == EncodableValue(5));

    // Without a message or details, both are encoded as null; on decoding, the null message
    // becomes nullopt.
    const Bytes withoutMessage = methodCodec().encodeErrorEnvelope("E");
    EXPECT_EQ(withoutMessage, (Bytes{0x01, 0x07, 0x01, 'E', 0x00, 0x00}));
    reply = methodCodec().decodeEnvelope(withoutMessage);
    EXPECT_EQ(reply.message, std::nullopt);
    EXPECT_TRUE(reply.details.isNull());
}

// After the details the decoder accepts one more element, a string or null, and still reads the
// code.
TEST(Envelopes, ErrorAcceptsAnOptionalStackTrace)
{
    const Bytes base{0x01, 0x07, 0x01, 'E', 0x00, 0x00};
    EXPECT_EQ(methodCodec().decodeEnvelope(concat({base, {0x07, 0x02, 'a', 't'}})).code, "E");
    EXPECT_EQ(methodCodec().decodeEnvelope(concat({base, {0x00}})).code, "E");
}

TEST(Envelopes, EmptyMeansNotImplemented)
{
    // Zero bytes decode as NotImplemented, whereas the message codec's decode throws on empty
    // input, as the malformed table shows.
    EXPECT_EQ(methodCodec().decodeEnvelope({}).kind, MethodReply::Kind::NotImplemented);
}

// Builds `depth` list headers that each hold one element, ending in a single null, so the message
// is 2 * depth + 1 bytes long.
Bytes nestedLists(int depth)
{
    Bytes bytes;
    for (int i = 0; i < depth; ++i) {
        bytes.push_back(0x0c);
        bytes.push_back(0x01);
    }
    bytes.push_back(0x00);
    return bytes;
}

TEST(Nesting, ReasonableDepthDecodesAndHostileDepthIsRejected)
{
    EXPECT_NO_THROW(codec().decode(nestedLists(100)));
    // The accepted depth lies somewhere between these two; past it, decoding must stop with
    // CodecError.
    EXPECT_THROW(codec().decode(nestedLists(100000)), CodecError);
}

// A named byte sequence that must fail to decode; the three malformed tables below all use it.
struct MalformedCase {
    const char* name;
    Bytes bytes;
};

std::ostream& operator<<(std::ostream& out, const MalformedCase& malformed) { return out << malformed.name; }

class MalformedMessage : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedMessage, ThrowsCodecError) { EXPECT_THROW(codec().decode(GetParam().bytes), CodecError); }

// Covers tags with no type (0x05, 0x0f, 0xff), truncated fixed-size payloads, float64s missing
// padding or payload (tag plus 14 zeros is 15 bytes, one short of the 16 needed), sizes and counts
// claiming more than is present, and bytes left over after a complete value, so decode must use up
// the buffer exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedMessage,
    testing::Values(
        MalformedCase{"empty", {}}, MalformedCase{"typeFive", {0x05}}, MalformedCase{"typeFifteen", {0x0f}},
        MalformedCase{"typeMax", {0xff}}, MalformedCase{"shortInt32", {0x03, 1, 0}},
        MalformedCase{"shortInt64", {0x04, 1, 0, 0, 0, 0, 0, 0}}, MalformedCase{"float64NoPadding", {0x06}},
        MalformedCase{"float64NoPayload", concat({{0x06}, zeros(7)})},
        MalformedCase{"float64ShortPayload", concat({{0x06}, zeros(14)})},
        MalformedCase{"stringBeyondEnd", {0x07, 0x05, 'a'}}, MalformedCase{"sizeMarkerWithoutSize", {0x07, 0xfe, 0x01}},
        MalformedCase{"absurdStringSize", {0x07, 0xff, 0xff, 0xff, 0xff, 0x7f}},
        MalformedCase{"absurdListCount", {0x0c, 0xff, 0xff, 0xff, 0xff, 0xff}},
        MalformedCase{"absurdMapCount", {0x0d, 0xfe, 0xff, 0xff, 0x00, 0x00}},
        MalformedCase{"listMissingElement", {0x0c, 0x02, 0x00}}, MalformedCase{"mapMissingValue", {0x0d, 0x01, 0x00}},
        MalformedCase{"shortInt32List", {0x09, 0x02, 0, 0, 1, 0, 0, 0}},
        MalformedCase{"int32ListMissingPadding", {0x09, 0x01, 0}},
        MalformedCase{"absurdFloat64List", {0x0b, 0xff, 0xff, 0xff, 0xff, 0x1f, 0, 0}},
        MalformedCase{"trailingGarbage", {0x00, 0x00}}, MalformedCase{"unknownTypeInsideList", {0x0c, 0x01, 0x05}}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

class MalformedMethodCall : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedMethodCall, ThrowsCodecError)
{
    EXPECT_THROW(methodCodec().decodeMethodCall(GetParam().bytes), CodecError);
}

// A method call must be a string name, then one arguments value, with nothing after it.
INSTANTIATE_TEST_SUITE_P(Table, MalformedMethodCall,
                         testing::Values(MalformedCase{"empty", {}},
                                         MalformedCase{"nameNotString", {0x03, 1, 0, 0, 0, 0x00}},
                                         MalformedCase{"missingArguments", {0x07, 0x01, 'm'}},
                                         MalformedCase{"trailingGarbage", {0x07, 0x01, 'm', 0x00, 0x00}},
                                         MalformedCase{"truncatedName", {0x07, 0x09, 'm'}}),
                         [](const testing::TestParamInfo<MalformedCase>& info) {
                             return std::string(info.param.name);
                         });

class MalformedEnvelope : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedEnvelope, ThrowsCodecError)
{
    EXPECT_THROW(methodCodec().decodeEnvelope(GetParam().bytes), CodecError);
}

// Only kinds 0 and 1 exist. An error needs a string code, a message that is a string or null, a
// details value, and at most one optional trailing string or null; a fifth element is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedEnvelope,
    testing::Values(MalformedCase{"unknownKind", {0x02, 0x00}}, MalformedCase{"successWithoutValue", {0x00}},
                    MalformedCase{"successTrailing", {0x00, 0x00, 0x00}},
                    MalformedCase{"errorCodeNotString", {0x01, 0x03, 1, 0, 0, 0, 0x00, 0x00}},
                    MalformedCase{"errorMessageNotString", {0x01, 0x07, 0x01, 'E', 0x01, 0x00}},
                    MalformedCase{"errorWithoutDetails", {0x01, 0x07, 0x01, 'E', 0x00}},
                    MalformedCase{"stackTraceNotString", {0x01, 0x07, 0x01, 'E', 0x00, 0x00, 0x01}},
                    MalformedCase{"fifthElement", {0x01, 0x07, 0x01, 'E', 0x00, 0x00, 0x00, 0x00}}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// findValue returns a pointer to the mapped value, or nullptr for a key the map lacks.
TEST(EncodableValueHelpers, FindValueAndNull)
{
    const EncodableMap map{{"host", "h"}, {"port", 1}};
    ASSERT_NE(findValue(map, "host"), nullptr);
    EXPECT_EQ(std::get<std::string>(*findValue(map, "host")), "h");
    EXPECT_EQ(findValue(map, "title"), nullptr);
    EXPECT_TRUE(EncodableValue().isNull());
    EXPECT_FALSE(EncodableValue(0).isNull());
    // A string literal must become the string alternative rather than converting to another one.
    EXPECT_TRUE(std::holds_alternative<std::string>(EncodableValue("literal")));
}

}  // namespace
