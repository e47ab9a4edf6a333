/*
 * Checks the queue that carries work from other threads to its owning thread, and the holder of
 * background jobs. Work posted from elsewhere only waits in the queue until the owner calls drain;
 * delayed work first waits for a timer, which then posts it. The clock is advanced by hand, so
 * delays need no real waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/MainQueue.hpp"

using namespace tarnwick;

TEST(MainQueue, RunsWorkFromOtherThreadsInOrderOnlyWhenDrained) {
    ManualTimerQueue timers;
    MainQueue queue(timers);
    std::atomic<int> wakeUps{0};
    queue.setWakeUp([&] { ++wakeUps; });
    std::vector<std::string> ran;
    // Joined at once, so both posts are complete before the checks begin.
    std::thread([&] {
        queue.post([&] {
            ran.push_back("a");
            // Queued behind b, and counted in the result of the same drain, which is therefore 3.
            queue.post([&] { ran.push_back("c"); });  // posted while draining: runs in the same drain
        });
        queue.post([&] { ran.push_back("b"); });
    }).join();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(wakeUps, 1);  // one wake-up per burst that finds the queue empty
    EXPECT_EQ(queue.drain(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queue.drain(), 0u);
}

TEST(MainQueue, DelayedWorkWaitsForTheClockAndIsDroppedWithTheQueue) {
    ManualTimerQueue timers;
    int ran = 0;
    {
        MainQueue queue(timers);
        queue.postAfter(1.5, [&] { ++ran; });
        timers.advance(1.4);
        EXPECT_EQ(queue.drain(), 0u);
        timers.advance(0.1);
        // The timer only posts the work; it still takes a drain to run it.
        EXPECT_EQ(queue.drain(), 1u);
        EXPECT_EQ(ran, 1);
        queue.postAfter(1, [&] { ++ran; });
    }
    timers.advance(2);  // the queue is gone: its timer posts nowhere
    EXPECT_EQ(ran, 1);
}

TEST(BackgroundJobs, StopsAndJoinsRunningJobsWhenDestroyed) {
    std::atomic<bool> stopped{false};
    std::atomic<bool> started{false};
    // Declared outside the scope because it is asked about its state after the jobs object is
    // gone.
    BackgroundJobs::Handle first;
    {
        BackgroundJobs jobs;
        first = jobs.start([&](std::stop_token stop) {
            started = true;
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        jobs.start([&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stopped = true;
        });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(jobs.running(), 2u);
        first.cancel();
        // Cancelling only asks the job to stop, so the count is given about a second to drop.
        for (int i = 0; i < 1000 && jobs.running() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(jobs.running(), 1u);
    }
    EXPECT_TRUE(stopped);  // the destructor asked it to stop and waited for it
    EXPECT_TRUE(first.cancelled());
}

#ifndef NDEBUG
TEST(MainQueueDeathTest, DrainingOffTheOwningThreadStopsDebugBuilds) {
    // In this style the test program is started afresh for the statement, which suits a case that
    // creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ManualTimerQueue timers;
            MainQueue queue(timers);
            std::thread([&] { queue.drain(); }).join();
        },
        "owning thread");
}
#endif
