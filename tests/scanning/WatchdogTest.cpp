/*
 * Exercises Watchdog::run with real threads and real delays, checking both how a call ends and how
 * long the waiting side took to find out. Work is handed a shared Control, through which it
 * reports beats and learns that it should stop; run hands back its result or throws. Timing bounds
 * are loose at the top to allow for scheduling, so the lower bounds carry the proof that nothing
 * was given up early.
 */
#include "core/scanning/Watchdog.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Watchdog::Control;

// Seconds as a double, to compare directly with the stall and poll values. The steady clock keeps
// wall-clock adjustments from skewing a measurement.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3, where rounding halves to even would
// give 2 and -2. Equality is checked on two separately built objects with the same seconds.
TEST(Watchdog, TimedOutDescribesTheTimeOutInWholeSeconds) {
    const std::vector<std::pair<double, std::string>> cases = {
        {300, "no response for 300 s"}, {2.5, "no response for 3 s"}, {0.4, "no response for 0 s"},
        {-2.5, "no response for -3 s"}, {0.5, "no response for 1 s"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(Watchdog::TimedOut(seconds).description(), text) << seconds;
        EXPECT_EQ(Watchdog::TimedOut(seconds), Watchdog::TimedOut(seconds));
    }
}

TEST(Watchdog, RunsTheCallOnANamedThreadWithALargeStack) {
    // The thread inspects itself and returns what it found, so the expectations run on the test's
    // own thread.
    const auto info = Watchdog::run<std::pair<std::string, std::size_t>>(
        5, 0.05, {}, [](const std::shared_ptr<Control>&) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            pthread_attr_t attributes;
            pthread_getattr_np(pthread_self(), &attributes);
            std::size_t stack = 0;
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
            return std::pair{std::string(name), stack};
        });
    // Fifteen characters, the longest name Linux accepts for a thread besides the terminating
    // null.
    EXPECT_EQ(info.first, "tarnwick.watchd");
    EXPECT_GE(info.second, 8u * 1024 * 1024);
}

// How each kind of call ends, and how soon the waiting thread learns of it.
TEST(Watchdog, OutcomesAndTheirTiming) {
    enum class Ends { value, error, cancelled, timedOut };
    struct Case {
        const char* name;
        double stall;
        double poll;
        std::function<int(const std::shared_ptr<Control>&)> call;
        bool cancelAfterQuarterSecond;
        Ends ends;
        double atLeast;
        double atMost;
    };
    const std::vector<Case> cases = {
        // A quick call is seen at once, not at the end of a long poll.
        {"quick", 5, 2.0, [](auto&) { return 7; }, false, Ends::value, 0, 1.0},
        {"throws", 5, 2.0, [](auto&) -> int { throw std::runtime_error("bad"); }, false, Ends::error, 0, 1.0},
        // Beating every 50 ms keeps a call alive well past its stall time-out.
        {"beats", 0.25, 0.02,
         [](const std::shared_ptr<Control>& c) {
             // Twenty sleeps of 50 ms take at least 1 s, four times the 0.25 s stall, so finishing
             // with 7 shows that beats restart the count.
             for (int i = 0; i < 20; ++i) {
                 std::this_thread::sleep_for(50ms);
                 c->beat();
             }
             return 7;
         },
         false, Ends::value, 0.9, 5},
        // Busy but silent: given up between the time-out and one poll later.
        {"silent", 0.3, 0.05,
         [](const std::shared_ptr<Control>& c) {
             // The 2 s cap ends the loop even if no stop arrives; the call would then return 7 and
             // fail the case instead of hanging it.
             const auto start = std::chrono::steady_clock::now();
             while (since(start) < 2 && !c->stopped()) std::this_thread::sleep_for(5ms);
             return 7;
         },
         false, Ends::timedOut, 0.3, 1.2},
        // A poll interval of 0 still polls (at 1 ms) rather than spinning or never waking.
        {"zero poll", 0.2, 0, [](const std::shared_ptr<Control>& c) {
             while (!c->stopped()) std::this_thread::sleep_for(5ms);
             return 7;
         },
         false, Ends::timedOut, 0.2, 1.0},
        // Cancellation wins over a call that beats.
        {"cancelled", 5, 0.05, [](const std::shared_ptr<Control>& c) {
             while (!c->shouldStop()) std::this_thread::sleep_for(5ms);
             return 7;
         },
         true, Ends::cancelled, 0.25, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        auto cancelled = [&] { return c.cancelAfterQuarterSecond && since(start) > 0.25; };
        // Stays at value unless a handler changes it, so a normal return needs no extra step.
        Ends ended = Ends::value;
        try {
            EXPECT_EQ(Watchdog::run<int>(c.stall, c.poll, cancelled, c.call), 7);
        } catch (const std::runtime_error& e) {
            // This handler comes first, so the cases rely on CancellationError and TimedOut not
            // deriving from std::runtime_error.
            EXPECT_STREQ(e.what(), "bad");
            ended = Ends::error;
        } catch (const CancellationError&) {
            ended = Ends::cancelled;
        } catch (const Watchdog::TimedOut& e) {
            EXPECT_EQ(e.seconds(), c.stall);
            ended = Ends::timedOut;
        }
        const double took = since(start);
        EXPECT_EQ(ended, c.ends);
        EXPECT_GE(took, c.atLeast);
        EXPECT_LE(took, c.atMost);
    }
}

TEST(Watchdog, AGivenUpCallRunsOnAndSeesItShouldStop) {
    // Shared ownership, captured by value, because the call outlives run and could even outlive
    // this test body.
    auto sawStop = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    EXPECT_THROW(Watchdog::run<int>(0.1, 0.02, {},
                                    [sawStop, release](const std::shared_ptr<Control>& c) {
                                        while (!release->load()) std::this_thread::sleep_for(5ms);
                                        // Three states: 0 means not reached yet, 1 that the stop
                                        // was seen, 2 that it was not.
                                        sawStop->store(c->shouldStop() ? 1 : 2);
                                        return 1;
                                    }),
                 Watchdog::TimedOut);
    EXPECT_EQ(sawStop->load(), 0);  // still running, never joined
    release->store(true);
    // Waits in 5 ms steps for at least 2 s in total; if the call never reports, the value stays 0
    // and the last check fails.
    for (int i = 0; i < 400 && sawStop->load() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sawStop->load(), 1);
}

}  // namespace
}  // namespace tarnwick
