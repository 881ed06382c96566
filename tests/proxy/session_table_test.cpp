#include "proxy/session_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavonix::proxy {
namespace {

// The relay counts that get a log line: always the first, then jumps of more than five and every
// tenth; on the way down every tenth (the last, 0, included) and jumps of more than five.
TEST(SessionTableTest, CountsRelaysAndLogsOnlyTheCountsWorthALine)
{
    SessionTable table;
    std::vector<std::int32_t> openedLines;
    for (int i = 0; i < 12; ++i) {
        if (const auto count = table.relayOpened())
            openedLines.push_back(*count);
    }
    EXPECT_EQ(openedLines, (std::vector<std::int32_t>{1, 7, 10}));
    EXPECT_EQ(table.relays(), 12);

    std::vector<std::int32_t> closedLines;
    for (int i = 0; i < 12; ++i) {
        if (const auto count = table.relayClosed())
            closedLines.push_back(*count);
    }
    EXPECT_EQ(closedLines, (std::vector<std::int32_t>{11, 10, 4, 0}));
    EXPECT_EQ(table.relays(), 0);

    // After a busy spell the next first relay is a jump from the last count told.
    EXPECT_EQ(table.relayOpened(), std::optional<std::int32_t>(1));
    EXPECT_EQ(table.relayOpened(), std::nullopt);
}

}  // namespace
}  // namespace tavonix::proxy
