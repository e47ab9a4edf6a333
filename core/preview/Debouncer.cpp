/*
 * Each request takes a new generation number, and a timer's callback runs its action only while
 * its number is still the newest. Cancelling a timer alone would not stop a callback that has
 * already begun.
 */
#include "core/preview/Debouncer.hpp"

#include <utility>

namespace tarnwick {

Debouncer::Debouncer(double delay, TimerQueue& timers) : delay_(delay), timers_(timers) {}

Debouncer::~Debouncer() { cancel(); }

void Debouncer::schedule(std::function<void()> action) {
    std::lock_guard guard(state_->mutex);
    const std::int64_t generation = ++state_->generation;
    if (state_->timer) timers_.cancel(*state_->timer);
    state_->timer = timers_.schedule(delay_, [weak = std::weak_ptr<State>(state_), generation,
                                              action = std::move(action)] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        {
            std::lock_guard guard(state->mutex);
            if (state->generation != generation) return;
            state->timer.reset();
        }
        // Runs after the mutex is released, because the action may itself call schedule() or
        // cancel(), which lock it.
        action();
    });
}

void Debouncer::cancel() {
    std::lock_guard guard(state_->mutex);
    ++state_->generation;
    if (state_->timer) timers_.cancel(*state_->timer);
    state_->timer.reset();
}

}  // namespace tarnwick
