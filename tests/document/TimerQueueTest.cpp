/*
 * Checks a queue that runs callbacks after a delay in seconds, once on real time and once on a
 * clock moved by hand. The real-time tests set atomic flags from callbacks and poll them, while
 * the manual clock makes order and deadlines exact.
 */
#include "core/document/TimerQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

using namespace tarnwick;

namespace {

// Gives up after 1000 sleeps of 2 ms, about two seconds, without reporting it, so callers check
// the flag afterwards.
void waitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

TEST(TimerQueue, ClampsDelaysThatNoClockCanHold) {
    using std::chrono::nanoseconds;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // A delay must be limited before it becomes an integer, because converting an out-of-range
    // double is undefined.
    const auto longest = nanoseconds(static_cast<std::int64_t>(TimerQueue::longestDelay * 1e9));
    EXPECT_EQ(TimerQueue::wait(0.4), nanoseconds(400'000'000));
    EXPECT_EQ(TimerQueue::wait(-3), nanoseconds(0));
    EXPECT_EQ(TimerQueue::wait(nan), nanoseconds(0));
    EXPECT_EQ(TimerQueue::wait(1e300), longest);
    EXPECT_EQ(TimerQueue::wait(infinity), longest);

    // A real queue holds an endless timer without overflowing and drops it when destroyed.
    std::atomic<int> ran{0};
    {
        auto queue = TimerQueue::serial("test.timers");
        queue->schedule(infinity, [&] { ++ran; });
        queue->schedule(1e300, [&] { ++ran; });
        std::atomic<bool> soon{false};
        // Added last but due at once, so it must overtake the two endless timers.
        queue->schedule(0, [&] { soon = true; });
        waitFor(soon);
        EXPECT_TRUE(soon);
    }
    EXPECT_EQ(ran, 0);
}

TEST(TimerQueue, CancellingTheTimerTheQueueWaitsForIsSafe) {
    auto queue = TimerQueue::serial("test.timers");
    std::atomic<bool> ran{false};
    std::atomic<bool> started{false};
    queue->schedule(0, [&] { started = true; });
    waitFor(started);
    // Thirty seconds outlasts the test, so this timer is still pending when cancelled.
    const auto timer = queue->schedule(30, [&] { ran = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // now waiting for it
    queue->cancel(timer);
    std::atomic<bool> next{false};
    queue->schedule(0, [&] { next = true; });
    waitFor(next);
    EXPECT_TRUE(next);
    EXPECT_FALSE(ran);
}

TEST(ManualTimerQueue, RunsDueTimersInDeadlineOrderAsTheClockMoves) {
    ManualTimerQueue clock(100);
    std::vector<int> ran;
    clock.schedule(2, [&] { ran.push_back(2); });
    const auto dropped = clock.schedule(1.5, [&] { ran.push_back(15); });
    // While this runs the clock must read its deadline, 101, not the target 101.9; otherwise the
    // inner timer would be due at 102.4 and miss this advance.
    clock.schedule(1, [&] {
        ran.push_back(1);
        clock.schedule(0.5, [&] { ran.push_back(3); });  // due at 101.5, within the same stretch
    });
    clock.cancel(dropped);
    clock.advance(1.9);
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_DOUBLE_EQ(clock.now(), 101.9);
    clock.advance(0.1);
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(clock.pendingCount(), 0u);
    // Counts the cancelled timer and the nested one as well.
    EXPECT_EQ(clock.scheduledCount(), 4u);
}
