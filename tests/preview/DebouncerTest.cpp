/*
 * Checks that a burst of requests leads to one run of the newest action after a quiet delay, and
 * that cancelling or destroying the debouncer drops the pending action. Most tests step a
 * ManualTimerQueue by hand, so the times are exact and nothing sleeps. The debouncer holds on to
 * the queue it is given, so the queue must outlive it.
 */
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <vector>

#include "core/preview/Debouncer.hpp"

using namespace tarnwick;

TEST(Debouncer, AQuickBurstRunsItsLastActionOnceAfterTheQuiet) {
    ManualTimerQueue clock;
    Debouncer debouncer(0.4, clock);
    std::vector<int> ran;
    for (int tick = 1; tick <= 5; ++tick) {
        debouncer.schedule([&ran, tick] { ran.push_back(tick); });
        clock.advance(0.1);
    }
    EXPECT_TRUE(ran.empty());
    // The loop ended 0.1 s after the fifth request, so 0.29 more makes 0.39 and the next 0.02
    // passes the 0.4 limit.
    clock.advance(0.29);  // 0.39 s after the last tick
    EXPECT_TRUE(ran.empty());
    clock.advance(0.02);
    EXPECT_EQ(ran, std::vector<int>{5});
    clock.advance(10);
    EXPECT_EQ(ran, std::vector<int>{5});
}

TEST(Debouncer, CancelDropsThePendingActionAndALaterOneWaitsAFullDelay) {
    ManualTimerQueue clock;
    Debouncer debouncer(0.4, clock);
    int ran = 0;
    debouncer.schedule([&] { ++ran; });
    clock.advance(0.2);
    debouncer.cancel();
    clock.advance(1);
    EXPECT_EQ(ran, 0);
    debouncer.schedule([&] { ++ran; });
    clock.advance(0.39);
    EXPECT_EQ(ran, 0);
    clock.advance(0.02);
    EXPECT_EQ(ran, 1);
}

TEST(Debouncer, OddDelaysAreClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A negative or NaN delay acts as zero, so advancing by nothing already runs the action.
    for (double delay : {-1.0, nan}) {
        ManualTimerQueue clock;
        Debouncer debouncer(delay, clock);
        int ran = 0;
        debouncer.schedule([&] { ++ran; });
        clock.advance(0);
        EXPECT_EQ(ran, 1) << delay;
    }
    for (double delay : {1e300, std::numeric_limits<double>::infinity()}) {
        auto timers = TimerQueue::serial("test.debounce");
        int ran = 0;
        {
            Debouncer debouncer(delay, *timers);
            debouncer.schedule([&] { ++ran; });
        }
        // The debouncer is gone by now, so the queue can be torn down. A huge or infinite delay
        // must neither run early nor block this.
        timers.reset();
        EXPECT_EQ(ran, 0) << delay;
    }
}

TEST(Debouncer, ClosingAFileDuringTheDelayRunsNothing) {
    ManualTimerQueue clock;
    int ran = 0;
    auto debouncer = std::make_unique<Debouncer>(0.4, clock);
    debouncer->schedule([&] { ++ran; });
    clock.advance(0.2);
    debouncer.reset();
    clock.advance(1);
    EXPECT_EQ(ran, 0);
}

TEST(Debouncer, AnActionMayDestroyItsOwnDebouncer) {
    ManualTimerQueue clock;
    auto debouncer = std::make_unique<Debouncer>(0.4, clock);
    int ran = 0;
    // The action destroys the object that scheduled it, so the debouncer must not touch its own
    // members after calling it.
    debouncer->schedule([&] {
        ++ran;
        debouncer.reset();
    });
    clock.advance(0.4);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(debouncer);
    EXPECT_EQ(clock.pendingCount(), 0u);

    // The same on a real queue's own thread, with a newer request scheduled from the action.
    auto timers = TimerQueue::serial("test.debounce");
    std::promise<void> done;
    auto second = std::make_unique<Debouncer>(0, *timers);
    second->schedule([&] {
        second->schedule([] {});
        second.reset();
        // Signalled last, so the waiting test thread sees `second` already empty.
        done.set_value();
    });
    done.get_future().wait();
    timers.reset();
    EXPECT_FALSE(second);
}
