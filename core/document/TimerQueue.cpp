/*
 * Runs one-shot handlers after a delay, either in real time on a worker thread or by a clock moved
 * by hand. Both queues keep pending timers in a map keyed by rising id, under one mutex, and scan
 * it for the earliest deadline. A due timer leaves the map before its handler runs, and the mutex
 * is released for the call, so a handler may schedule or cancel timers itself. Both pass delays
 * through TimerQueue::wait, which bounds them before a deadline is computed.
 */
#include "core/document/TimerQueue.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

class SerialTimerQueue final : public TimerQueue {
public:
    explicit SerialTimerQueue(std::string threadName) : threadName_(std::move(threadName)) {}

    ~SerialTimerQueue() override {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
            pending_.clear();
        }
        // Joining waits until the lock is released, because serve needs the mutex to wake up and
        // see stopping_.
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    double now() const override { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

    std::uint64_t schedule(double delay, std::function<void()> handler) override {
        const auto wait = std::chrono::duration_cast<Clock::duration>(TimerQueue::wait(delay));
        std::lock_guard guard(mutex_);
        const std::uint64_t id = ++lastID_;
        pending_.emplace(id, Timer{Clock::now() + wait, std::move(handler)});
        // A new thread blocks on mutex_ until this call returns, so it finds the timer already
        // stored. One that is already waiting is woken to pick the earliest deadline afresh.
        if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
        wake_.notify_all();
        return id;
    }

    void cancel(std::uint64_t timer) override {
        std::lock_guard guard(mutex_);
        pending_.erase(timer);
        wake_.notify_all();
    }

private:
    struct Timer {
        Clock::time_point deadline;
        std::function<void()> handler;
    };

    // The name is cut because Linux refuses thread names longer than 15 characters plus the
    // terminator.
    void serve() {
        ::pthread_setname_np(::pthread_self(), threadName_.substr(0, 15).c_str());
        std::unique_lock guard(mutex_);
        while (!stopping_) {
            // Equal deadlines run in the order they were scheduled: the map runs by id and the
            // comparison is strict.
            auto next = pending_.end();
            for (auto it = pending_.begin(); it != pending_.end(); ++it)
                if (next == pending_.end() || it->second.deadline < next->second.deadline) next = it;
            if (next == pending_.end()) {
                wake_.wait(guard);
                continue;
            }
            if (const Clock::time_point deadline = next->second.deadline; Clock::now() < deadline) {
                // A copy: cancel and destruction erase the timer while this waits.
                wake_.wait_until(guard, deadline);
                continue;  // the earliest timer may have changed meanwhile
            }
            std::function<void()> handler = std::move(next->second.handler);
            pending_.erase(next);
            guard.unlock();
            handler();
            // Destroys what the handler captured while the mutex is free; a captured object whose
            // destructor calls cancel would otherwise deadlock.
            handler = nullptr;
            guard.lock();
        }
    }

    const std::string threadName_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, Timer> pending_;
    std::uint64_t lastID_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::chrono::nanoseconds TimerQueue::wait(double delay) {
    // Written as a negation so that NaN, which fails the comparison, ends here too. The cap below
    // gives at most 1e9 * 1e9 = 1e18 nanoseconds, under the int64 limit of about 9.2e18.
    if (!(delay > 0)) return std::chrono::nanoseconds(0);
    if (delay > longestDelay) delay = longestDelay;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(delay * 1e9));
}

double ManualTimerQueue::now() const {
    std::lock_guard guard(mutex_);
    return clock_;
}

std::uint64_t ManualTimerQueue::schedule(double delay, std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    const double seconds = std::chrono::duration<double>(wait(delay)).count();
    pending_[++lastID_] = {clock_ + seconds, std::move(handler)};
    return lastID_;
}

void ManualTimerQueue::cancel(std::uint64_t timer) {
    std::lock_guard guard(mutex_);
    pending_.erase(timer);
}

// With the clock at 0 and timers due at 1 and 3, advance(2) sets the clock to 1, runs the first
// handler and ends at 2. If that handler schedules another 0.5 ahead, the next scan finds the
// deadline 1.5 and runs it in the same call.
void ManualTimerQueue::advance(double seconds) {
    std::unique_lock guard(mutex_);
    const double target = clock_ + std::chrono::duration<double>(wait(seconds)).count();
    for (;;) {
        auto next = pending_.end();
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->second.first <= target && (next == pending_.end() || it->second.first < next->second.first))
                next = it;
        if (next == pending_.end()) break;
        clock_ = std::max(clock_, next->second.first);
        std::function<void()> handler = std::move(next->second.second);
        pending_.erase(next);
        guard.unlock();
        handler();
        handler = nullptr;
        guard.lock();
    }
    clock_ = target;
}

std::size_t ManualTimerQueue::pendingCount() const {
    std::lock_guard guard(mutex_);
    return pending_.size();
}

std::uint64_t ManualTimerQueue::scheduledCount() const {
    std::lock_guard guard(mutex_);
    return lastID_;
}

std::unique_ptr<TimerQueue> TimerQueue::serial(std::string threadName) {
    return std::make_unique<SerialTimerQueue>(std::move(threadName));
}

}  // namespace tarnwick
