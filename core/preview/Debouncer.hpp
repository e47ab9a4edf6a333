#pragma once
// Runs the last of a burst of requests once the requests have paused for a fixed delay.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/document/TimerQueue.hpp"

namespace tarnwick {

class Debouncer {
public:
    // `timers` must outlive the debouncer; actions run on its thread.
    Debouncer(double delay, TimerQueue& timers);
    // Drops a pending action. Safe from inside the debouncer's own action.
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // From any thread: supersedes a pending action and runs this one after the delay, unless it
    // is superseded or cancelled first. An action already running is not stopped; it should hand
    // long work to a background job.
    void schedule(std::function<void()> action);
    // From any thread: supersedes a pending action without scheduling another.
    void cancel();

private:
    struct State {
        std::mutex mutex;
        std::int64_t generation = 0;
        std::optional<std::uint64_t> timer;
    };

    const double delay_;
    TimerQueue& timers_;
    // Shared with pending timers, so an action may destroy the debouncer that runs it.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tarnwick
