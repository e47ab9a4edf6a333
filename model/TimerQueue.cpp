/*
 * Runs one-shot handlers on a single worker thread that sleeps until the earliest deadline.
 * schedule and cancel change the pending map under the mutex and wake the worker, which then
 * searches for the earliest timer afresh. Handlers run with the mutex released, so they may
 * schedule or cancel timers themselves. The queue must not be destroyed from one of its own
 * handlers, because the destructor joins the worker.
 */
#include "model/TimerQueue.hpp"

#include <pthread.h>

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
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    double now() const override { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

    std::uint64_t schedule(double delay, std::function<void()> handler) override {
        // A negative or NaN delay fails the comparison and becomes 0, so the timer is due at once.
        const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay > 0 ? delay : 0));
        std::lock_guard guard(mutex_);
        const std::uint64_t id = ++lastID_;
        pending_.emplace(id, Timer{Clock::now() + wait, std::move(handler)});
        // Started under the mutex, so two first calls cannot both start a thread.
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

    // Linux limits thread names to 15 characters plus the terminator and refuses longer ones,
    // hence the cut.
    void serve() {
        ::pthread_setname_np(::pthread_self(), threadName_.substr(0, 15).c_str());
        std::unique_lock guard(mutex_);
        while (!stopping_) {
            auto next = pending_.end();
            // The map is ordered by id and the comparison is strict, so of two equal deadlines the
            // timer scheduled first wins.
            for (auto it = pending_.begin(); it != pending_.end(); ++it)
                if (next == pending_.end() || it->second.deadline < next->second.deadline) next = it;
            if (next == pending_.end()) {
                wake_.wait(guard);
                continue;
            }
            if (Clock::now() < next->second.deadline) {
                wake_.wait_until(guard, next->second.deadline);
                continue;  // the earliest timer may have changed meanwhile
            }
            // Taken out and erased before unlocking: cancelling a running timer then finds
            // nothing, and no iterator is used after the map may have changed.
            std::function<void()> handler = std::move(next->second.handler);
            pending_.erase(next);
            guard.unlock();
            handler();
            // Destroys the captured objects while the mutex is free, so their destructors may call
            // the queue.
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

std::unique_ptr<TimerQueue> TimerQueue::serial(std::string threadName) {
    return std::make_unique<SerialTimerQueue>(std::move(threadName));
}

}  // namespace tarnwick
