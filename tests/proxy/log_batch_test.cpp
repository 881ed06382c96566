/*
 * Checks that LogBatch gathers lines added during an asio loop's work and hands them to a LogSink
 * as one call per run of the same level, joined by newlines, and that EventLoop's finish writes
 * out what its log gathered. RecordingSink keeps every call so the exact grouping can be compared.
 */
#include "proxy/event_loop.h"
#include "proxy/log_batch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace tavonix::proxy {
namespace {

// One sink call; the defaulted == lets whole vectors of calls be compared.
struct Call {
    LogLevel level;
    std::string text;
    bool operator==(const Call&) const = default;
};

// A sink that records each call as it came, several lines or one.
class RecordingSink {
public:
    LogSink sink()
    {
        return [this](LogLevel level, std::string_view text) {
            // In the second test the sink is called on the loop's thread while the test thread
            // reads calls, hence the lock.
            std::lock_guard lock(mutex_);
            calls_.push_back({level, std::string(text)});
        };
    }
    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

TEST(LogBatchTest, HandsOverGatheredLinesInOrderOneCallPerRunOfALevel)
{
    RecordingSink recorded;
    const LogSink sink = recorded.sink();
    asio::io_context loop;
    LogBatch batch(sink, loop);
    asio::post(loop, [&] {
        batch.add(LogLevel::Info, "a");
        batch.add(LogLevel::Info, "b");
        batch.add(LogLevel::Error, "c");
        batch.add(LogLevel::Info, "d");
    });
    // Lines of later turns join the batch while it gathers.
    asio::post(loop, [&] { batch.add(LogLevel::Info, "e"); });
    // Running just the two posted handlers leaves the sink untouched, so the hand-over happens in
    // loop work queued after them.
    loop.run_one();
    loop.run_one();
    EXPECT_TRUE(recorded.calls().empty());
    loop.run();
    // The level changes Info, Error, Info split the lines into three calls; e joins d because it
    // was added before the hand-over ran.
    const std::vector<Call> expected{{LogLevel::Info, "a\nb"}, {LogLevel::Error, "c"}, {LogLevel::Info, "d\ne"}};
    EXPECT_EQ(recorded.calls(), expected);

    // A line after the hand-over starts a new batch.
    loop.restart();
    // restart is required because run returned once out of work and left the context stopped; f
    // then arrives as a fourth, single-line call.
    asio::post(loop, [&] { batch.add(LogLevel::Info, "f"); });
    loop.run();
    EXPECT_EQ(recorded.calls().back(), (Call{LogLevel::Info, "f"}));
    EXPECT_EQ(recorded.calls().size(), 4u);
}

TEST(LogBatchTest, ALoopThatEndsWritesWhatItGathered)
{
    RecordingSink recorded;
    const LogSink sink = recorded.sink();
    EventLoop loop(sink);
    loop.start();
    asio::post(loop.context(), [&] {
        loop.log()(LogLevel::Info, "first");
        loop.log()(LogLevel::Info, "second");
    });
    // The calls are checked right after finish, so finish must have handed over the gathered lines
    // before it returns.
    loop.finish();
    EXPECT_EQ(recorded.calls(), (std::vector<Call>{{LogLevel::Info, "first\nsecond"}}));
}

}  // namespace
}  // namespace tavonix::proxy
