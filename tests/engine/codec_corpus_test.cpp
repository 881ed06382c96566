// Replays inputs that once broke (or were built to stress) the decoders: each must decode or be
// rejected with CodecError, under the sanitizers too.
#include "engine/codec_error.h"
#include "engine/standard_message_codec.h"
#include "engine/standard_method_codec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace tavonix::engine;

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, which is
// replayed as an empty input.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Passes whether `decode` returns or throws CodecError. Any other exception, or a crash under the
// sanitizers, escapes and fails the test.
template <typename Decode>
void expectDecodesOrCodecError(Decode decode)
{
    try {
        decode();
    } catch (const CodecError&) {
    }
}

TEST(CodecCorpus, EveryInputDecodesOrIsRejected)
{
    int replayed = 0;
    // The corpus directory comes from the build definition. Subdirectories and other entries that
    // are not regular files are skipped.
    for (const auto& entry : std::filesystem::directory_iterator(TAVONIX_CODEC_CORPUS_DIR)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        const auto bytes = readFile(entry.path());
        // Every input goes through all three decoders, since the same bytes could arrive as a
        // plain message, a method call or a reply envelope.
        expectDecodesOrCodecError([&] { StandardMessageCodec::instance().decode(bytes); });
        expectDecodesOrCodecError([&] { StandardMethodCodec::instance().decodeMethodCall(bytes); });
        expectDecodesOrCodecError([&] { StandardMethodCodec::instance().decodeEnvelope(bytes); });
        ++replayed;
    }
    // Keeps a missing or empty corpus directory from letting the test pass without replaying
    // anything.
    EXPECT_GT(replayed, 0);
}

}  // namespace
