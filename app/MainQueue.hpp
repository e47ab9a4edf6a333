#pragma once
// The thread that owns the application's state, and the work handed to it from other threads.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/document/TimerQueue.hpp"

namespace tarnwick {

// Remembers the thread that made an object; its checks abort debug builds when the object is
// touched from any other thread.
class OwningThread {
public:
    OwningThread() : id_(std::this_thread::get_id()) {}
    bool isCurrent() const { return std::this_thread::get_id() == id_; }
    void check() const;

private:
    std::thread::id id_;
};

// Work posted to the owning thread. The views run `drain` from their event loop whenever the wake-up
// call says work has arrived; tests call it by hand.
class MainQueue {
public:
    // The calling thread becomes the owning thread; delayed work waits on `timers`, which must
    // outlive the queue.
    explicit MainQueue(TimerQueue& timers);
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // From any thread.
    void post(std::function<void()> task);
    // Posts `task` once `delay` seconds have passed; nothing happens when the queue is gone by then.
    void postAfter(double delay, std::function<void()> task);
    // Called, from the posting thread, when a task arrives at an empty queue.
    void setWakeUp(std::function<void()> wakeUp);

    // On the owning thread: runs the tasks posted so far and those they post, in order; returns
    // how many ran.
    std::size_t drain();
    std::size_t pendingCount() const;

    TimerQueue& timers() const { return timers_; }
    const OwningThread& owner() const { return owner_; }

private:
    struct State {
        std::mutex mutex;
        std::deque<std::function<void()>> tasks;
        std::function<void()> wakeUp;
    };

    static void post(State& state, std::function<void()> task);

    TimerQueue& timers_;
    OwningThread owner_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Threads for work off the owning thread. Each job gets a stop token; destruction asks every
// job still running to stop and waits for it.
class BackgroundJobs {
public:
    // Stops one job; harmless after it ended.
    class Handle {
    public:
        Handle() = default;
        void cancel() { source_.request_stop(); }
        bool cancelled() const { return source_.stop_requested(); }

    private:
        friend class BackgroundJobs;
        explicit Handle(std::stop_source source) : source_(std::move(source)) {}
        std::stop_source source_{std::nostopstate};
    };

    BackgroundJobs() = default;
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    Handle start(std::function<void(std::stop_token)> work);
    void cancelAll();
    // Asks every job to stop and waits for them all.
    void joinAll();
    // Jobs started and not yet ended.
    std::size_t running() const;

private:
    struct Job {
        std::shared_ptr<std::atomic<bool>> ended;
        std::jthread thread;
    };
    void reap();

    mutable std::mutex mutex_;
    std::deque<Job> jobs_;
};

}  // namespace tarnwick
