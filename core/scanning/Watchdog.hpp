#pragma once
// Runs one blocking call on a thread of its own and gives it up when it stays silent for too long
// or the caller is cancelled. A given-up call is never killed or joined: it runs on, learns through
// its control block that nobody waits any more, and its result is dropped.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/document/DetectorContracts.hpp"

namespace tarnwick::Watchdog {

// Seconds of the monotonic clock.
double uptime();

// The call stayed silent for longer than the stall time-out.
class TimedOut : public std::exception {
public:
    explicit TimedOut(double seconds);
    // The time-out that was exceeded, not the silence measured.
    double seconds() const { return seconds_; }
    // "no response for 300 s".
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    friend bool operator==(const TimedOut& a, const TimedOut& b) { return a.seconds_ == b.seconds_; }

private:
    double seconds_;
    std::string description_;
};

// Shared by the waiting thread and the call; the call may beat from any thread it uses.
class Control {
public:
    Control() : lastBeat_(uptime()) {}
    void beat();
    // A heartbeat, then whether the waiting thread has given the call up.
    bool shouldStop();

    // Used by the waiting thread.
    double silence() const;
    void stop();
    bool stopped() const;

private:
    mutable std::mutex lock_;
    double lastBeat_;
    bool stopped_ = false;
};

namespace detail {

// Starts `body` on a detached thread named "tarnwick.watchd" with an 8 MiB stack; it inherits the
// calling thread's scheduling policy and nice value. Throws std::system_error when no thread can be made.
void startThread(std::function<void()> body);

template <typename T>
struct Outcome {
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    // Waits at most `interval` seconds; true once the call has ended.
    bool wait(double interval) {
        std::unique_lock guard(lock);
        return doneSignal.wait_for(guard, std::chrono::duration<double>(interval), [&] { return done; });
    }
    bool finished() {
        std::lock_guard guard(lock);
        return done;
    }
    // Only after `finished` or a satisfied wait.
    T take() {
        std::lock_guard guard(lock);
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

}  // namespace detail

inline constexpr double minimumPollInterval = 0.001;

// Runs `call` with a fresh control block on a thread of its own and waits in polls of
// `pollInterval` seconds: a finished call wins over cancellation, cancellation over a stall, and a
// call that ends while its stall is being detected still returns its own result. Throws the call's
// error unchanged, CancellationError, or TimedOut. Everything the call needs must be owned by the
// call itself, since it may outlive this function.
template <typename T>
T run(double stallTimeout, double pollInterval, const std::function<bool()>& cancelled,
      std::function<T(const std::shared_ptr<Control>&)> call) {
    auto control = std::make_shared<Control>();
    auto outcome = std::make_shared<detail::Outcome<T>>();
    detail::startThread([control, outcome, call = std::move(call)]() mutable {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(call(control));
        } catch (...) {
            error = std::current_exception();
        }
        // The call's own captures go before the result is handed over, so that nothing of it is
        // left once the waiting thread has seen the end.
        call = nullptr;
        {
            std::lock_guard guard(outcome->lock);
            outcome->value = std::move(value);
            outcome->error = error;
            outcome->done = true;
        }
        outcome->doneSignal.notify_all();
    });

    const double interval = std::max(pollInterval, minimumPollInterval);
    while (true) {
        if (outcome->wait(interval)) return outcome->take();
        if (cancelled && cancelled()) {
            control->stop();
            throw CancellationError();
        }
        if (control->silence() > stallTimeout) {
            control->stop();
            if (outcome->finished()) return outcome->take();
            throw TimedOut(stallTimeout);
        }
    }
}

}  // namespace tarnwick::Watchdog
