// The line that opens each run in the log.
#include "runner/start_banner.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace tavonix::runner;

namespace {

TEST(StartBanner, HasTheFixedWidthEnglishTime)
{
    std::tm time{};
    time.tm_year = 2025 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 9;
    time.tm_wday = 0;
    time.tm_hour = 9;
    time.tm_min = 5;
    time.tm_sec = 3;
    EXPECT_EQ(startBanner(time), "\n\n=== Application started at Sun Mar  9 09:05:03 2025\n===\n");
}

}  // namespace
