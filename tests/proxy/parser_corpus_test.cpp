// Replays the inputs kept for the parsers' fuzzers (inputs that once broke a property, or were
// built to reach a corner) through the same checks the fuzzers run, under the sanitizers too.
#include "fuzz/proxy_parser_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavonix::fuzz {
namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ParserCorpus, EveryKeptInputPassesItsFuzzersChecks)
{
    const std::pair<const char*, CheckFailure (*)(std::string_view)> fuzzers[] = {
        {"request_head", checkRequestHead},
        {"request_framer", checkRequestFramer},
        {"http_lines", checkHttpLines},
        {"connect_target", checkConnectTarget},
        {"socks5", checkSocks5},
    };
    for (const auto& [name, check] : fuzzers) {
        int replayed = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(TAVONIX_PROXY_CORPUS_DIR) / name)) {
            if (!entry.is_regular_file())
                continue;
            EXPECT_EQ(check(readFile(entry.path())), std::nullopt) << name << "/" << entry.path().filename().string();
            ++replayed;
        }
        EXPECT_GT(replayed, 0) << name;
    }
}

}  // namespace
}  // namespace tavonix::fuzz
