/*
 * Tests the bounded connection record list. It keeps only the newest 1000 records, oldest first,
 * and stamps each one with a local time text to the second. It writes one Info line per record
 * that carries its routed flag, and `clear` empties it. The concurrency test also checks that the
 * list and the log agree on order when recorders race.
 */
#include "bridge/channels/tcp_connection_log.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace tavonix::bridge::testing {
namespace {

TEST(TcpConnectionLog, KeepsTheNewest1000RecordsOldestFirst)
{
    RecordingLog log;
    TcpConnectionLog connections(log.sink());
    // 1001 records go one past the bound, so the record with `sourcePort` 1 is the one evicted and
    // the front becomes port 2.
    for (int i = 1; i <= 1001; ++i)
        connections.record("10.0.0.1", i, "1.2.3.4", 443, false);

    const std::vector<TcpConnectionRecord> records = connections.snapshot();
    ASSERT_EQ(records.size(), 1000u);
    EXPECT_EQ(records.front().sourcePort, 2);
    EXPECT_EQ(records.back().sourcePort, 1001);
    // The timestamp is exactly "YYYY-MM-DD HH:MM:SS", 19 characters, the same size the channel
    // test checks.
    EXPECT_TRUE(std::regex_match(records.back().timestamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

    connections.clear();
    EXPECT_TRUE(connections.snapshot().empty());
}

TEST(TcpConnectionLog, LogsEveryRecordWithItsRoutedMark)
{
    RecordingLog log;
    TcpConnectionLog connections(log.sink());
    connections.record("127.0.0.1", 5000, "93.184.216.34", 80, false);
    connections.record("127.0.0.1", 5001, "93.184.216.34", 443, true);
    EXPECT_EQ(log.texts(LogLevel::Info),
              (std::vector<std::string>{"记录TCP连接: 127.0.0.1:5000 -> 93.184.216.34:80 (路由: 否)",
                                        "记录TCP连接: 127.0.0.1:5001 -> 93.184.216.34:443 (路由: 是)"}));
}

TEST(TcpConnectionLog, ConcurrentRecordersKeepTheBoundAndTheLogOrder)
{
    RecordingLog log;
    TcpConnectionLog connections(log.sink());
    std::vector<std::thread> recorders;
    for (int t = 0; t < 4; ++t)
        recorders.emplace_back([&connections, t] {
            // 4 threads × 400 records gives 1600 in all: the list keeps 1000 of them while the log
            // keeps every line.
            for (int i = 0; i < 400; ++i)
                connections.record("10.0.0." + std::to_string(t), i, "1.1.1.1", 53, false);
        });
    for (std::thread& recorder : recorders)
        recorder.join();

    const std::vector<TcpConnectionRecord> records = connections.snapshot();
    ASSERT_EQ(records.size(), 1000u);
    // Lines are written under the lock, so the last 1000 lines name the records in list order.
    const std::vector<std::string> lines = log.texts(LogLevel::Info);
    ASSERT_EQ(lines.size(), 1600u);
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(lines[600 + i], "记录TCP连接: " + records[i].sourceIp + ":" + std::to_string(records[i].sourcePort)
                                      + " -> 1.1.1.1:53 (路由: 否)");
}

}  // namespace
}  // namespace tavonix::bridge::testing
