#pragma once
// One-shot timers on the machine's uptime clock, run one after another on a queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarnwick {

class TimerQueue {
public:
    virtual ~TimerQueue() = default;

    // Seconds since the machine started, unaffected by changes of the wall clock.
    virtual double now() const = 0;
    // Runs `handler` once on the queue when `delay` seconds have passed, unless cancelled first;
    // returns the timer's id. Handlers run one at a time, never under a lock of the caller.
    virtual std::uint64_t schedule(double delay, std::function<void()> handler) = 0;
    // Drops a pending timer; a handler that has already started runs to its end. Safe to call
    // from inside a handler.
    virtual void cancel(std::uint64_t timer) = 0;

    // A queue on its own thread (started with the first timer, named `threadName`); its
    // destruction drops pending timers and waits for a running handler.
    static std::unique_ptr<TimerQueue> serial(std::string threadName);

    // A delay as a clock duration: NaN and negative delays are 0, and anything longer than
    // `longestDelay` (infinity included) is `longestDelay`, so the conversion cannot overflow.
    static std::chrono::nanoseconds wait(double delay);
    // About 31 years: longer than any program runs, far below the clock's range.
    static constexpr double longestDelay = 1e9;
};

// Time that moves only when told to: due timers run on the thread that calls `advance`, in the
// order of their deadlines. Stands in for the real queue wherever delays must pass instantly.
class ManualTimerQueue final : public TimerQueue {
public:
    explicit ManualTimerQueue(double start = 0) : clock_(start) {}

    double now() const override;
    std::uint64_t schedule(double delay, std::function<void()> handler) override;
    void cancel(std::uint64_t timer) override;

    // Moves the clock forward by `seconds`, running every timer that falls due on the way
    // (timers scheduled by those handlers too, when they fall due within the same stretch).
    void advance(double seconds);
    std::size_t pendingCount() const;
    // Timers ever scheduled.
    std::uint64_t scheduledCount() const;

private:
    mutable std::mutex mutex_;
    double clock_;
    std::uint64_t lastID_ = 0;
    std::map<std::uint64_t, std::pair<double, std::function<void()>>> pending_;
};

}  // namespace tarnwick
