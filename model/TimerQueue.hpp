#pragma once
// One-shot timers on the machine's uptime clock, run one after another on a queue.

#include <cstdint>
#include <functional>
#include <memory>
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
    // Drops a pending timer; a handler that has already started runs to its end.
    virtual void cancel(std::uint64_t timer) = 0;

    // A queue on its own thread (started with the first timer, named `threadName`); its
    // destruction drops pending timers and waits for a running handler.
    static std::unique_ptr<TimerQueue> serial(std::string threadName);
};

}  // namespace tarnwick
