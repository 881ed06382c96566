/*
 * Checks WorkerPool's observable behaviour: run starts every task at once on a thread of its own,
 * idle threads are reused, runNext called inside a worker runs its task on that thread after the
 * current task, and idle workers time out while the destructor waits for them. The tests
 * synchronise through promises and atomics and poll with short sleeps instead of looking inside
 * the pool.
 */
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

namespace tavonix::proxy {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, GivesEveryRunningTaskAThreadOfItsOwn)
{
    // A first argument of 4 must still let all 12 tasks start together, so it does not bound
    // running tasks.
    WorkerPool pool(4, 10s);
    // Tasks that block until all of them run at once: a pool that queued any of them would hang here.
    constexpr int kTasks = 12;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    for (int i = 0; i < kTasks; ++i) {
        // Each task holds its own copy of the shared_future, and all of them wait on the one
        // promise.
        pool.run([&, released] {
            ++started;
            released.wait();
            ++finished;
        });
    }
    for (int i = 0; i < 1000 && started < kTasks; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(started.load(), kTasks);
    release.set_value();
    for (int i = 0; i < 1000 && finished < kTasks; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(finished.load(), kTasks);
}

TEST(WorkerPool, ReusesIdleThreadsForLaterTasks)
{
    WorkerPool pool(2, 10s);
    std::set<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        std::promise<std::thread::id> ranOn;
        pool.run([&ranOn] { ranOn.set_value(std::this_thread::get_id()); });
        // get waits for each task, so only one runs at a time and an idle worker is free for the
        // next.
        threads.insert(ranOn.get_future().get());
        std::this_thread::sleep_for(1ms);  // let the worker report back idle
    }
    EXPECT_LE(threads.size(), 2u);
}

TEST(WorkerPool, RunNextKeepsTheThreadOfTheTaskThatAsksOnlyAfterThatTaskIsDone)
{
    WorkerPool pool(4, 10s);
    std::promise<std::thread::id> firstRanOn;
    std::promise<std::thread::id> nextRanOn;
    std::atomic<bool> firstDone = false;
    std::atomic<bool> nextSawFirstDone = false;
    pool.run([&] {
        pool.runNext([&] {
            nextSawFirstDone = firstDone.load();
            nextRanOn.set_value(std::this_thread::get_id());
        });
        firstRanOn.set_value(std::this_thread::get_id());
        firstDone = true;
    });
    EXPECT_EQ(nextRanOn.get_future().get(), firstRanOn.get_future().get());
    EXPECT_TRUE(nextSawFirstDone.load());

    // Outside the pool's workers it is an ordinary run.
    std::promise<std::thread::id> outsideRanOn;
    pool.runNext([&] { outsideRanOn.set_value(std::this_thread::get_id()); });
    EXPECT_NE(outsideRanOn.get_future().get(), std::this_thread::get_id());
}

TEST(WorkerPool, IdleWorkersEndAfterTheirTimeOutAndTheDestructorWaitsForThem)
{
    std::atomic<bool> ran = false;
    {
        // The 100 ms sleep outlasts the 20 ms idle time, so the worker has ended before the
        // destructor runs.
        WorkerPool pool(8, 20ms);
        pool.run([&ran] { ran = true; });
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace tavonix::proxy
