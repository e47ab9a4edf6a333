/*
 * Moves work between threads: posted tasks wait in a mutex-guarded queue until drain runs them on
 * the owning thread, while BackgroundJobs runs work on threads of its own. Delayed tasks hold the
 * queue's shared state weakly, so they can find it gone. Each job pairs its thread with an ended
 * flag, by which start clears out finished threads before adding another.
 */
#include "app/MainQueue.hpp"

#include <atomic>
#include <cassert>
#include <utility>

namespace tarnwick {

void OwningThread::check() const {
    assert(isCurrent() && "application state touched off its owning thread");
}

MainQueue::MainQueue(TimerQueue& timers) : timers_(timers) {}

MainQueue::~MainQueue() = default;

void MainQueue::post(State& state, std::function<void()> task) {
    std::function<void()> wakeUp;
    {
        std::lock_guard guard(state.mutex);
        state.tasks.push_back(std::move(task));
        // Copied under the lock but called after it, so the wake-up may itself post. Later tasks
        // need no call, since one drain empties the queue.
        if (state.tasks.size() == 1) wakeUp = state.wakeUp;
    }
    if (wakeUp) wakeUp();
}

void MainQueue::post(std::function<void()> task) { post(*state_, std::move(task)); }

void MainQueue::postAfter(double delay, std::function<void()> task) {
    timers_.schedule(delay, [weak = std::weak_ptr<State>(state_), task = std::move(task)]() mutable {
        if (auto state = weak.lock()) post(*state, std::move(task));
    });
}

void MainQueue::setWakeUp(std::function<void()> wakeUp) {
    std::lock_guard guard(state_->mutex);
    state_->wakeUp = std::move(wakeUp);
}

std::size_t MainQueue::drain() {
    owner_.check();
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard guard(state_->mutex);
            if (state_->tasks.empty()) return ran;
            // Moved out so that the task runs unlocked and can post without deadlocking.
            task = std::move(state_->tasks.front());
            state_->tasks.pop_front();
        }
        task();
        ++ran;
    }
}

std::size_t MainQueue::pendingCount() const {
    std::lock_guard guard(state_->mutex);
    return state_->tasks.size();
}

BackgroundJobs::~BackgroundJobs() { joinAll(); }

void BackgroundJobs::joinAll() {
    cancelAll();
    std::deque<Job> jobs;
    {
        std::lock_guard guard(mutex_);
        // The threads join when jobs goes out of scope, after the mutex is released, so a job that
        // still calls running can finish.
        jobs.swap(jobs_);
    }
    // jthread joins as it goes.
}

BackgroundJobs::Handle BackgroundJobs::start(std::function<void(std::stop_token)> work) {
    reap();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([work = std::move(work), ended](std::stop_token stop) {
        work(std::move(stop));
        // Pairs with the acquire loads in reap and running. An exception escaping work would
        // terminate the process before this line.
        ended->store(true, std::memory_order_release);
    });
    // Must come before the thread is moved into the list.
    Handle handle(thread.get_stop_source());
    std::lock_guard guard(mutex_);
    jobs_.push_back(Job{std::move(ended), std::move(thread)});
    return handle;
}

void BackgroundJobs::cancelAll() {
    std::lock_guard guard(mutex_);
    for (Job& job : jobs_) job.thread.request_stop();
}

std::size_t BackgroundJobs::running() const {
    std::lock_guard guard(mutex_);
    std::size_t count = 0;
    for (const Job& job : jobs_)
        if (!job.ended->load(std::memory_order_acquire)) ++count;
    return count;
}

// Joins the threads of ended jobs, so a long session does not pile them up.
void BackgroundJobs::reap() {
    // Outlives the lock below, so the joins happen with the mutex free.
    std::deque<Job> ended;
    {
        std::lock_guard guard(mutex_);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (it->ended->load(std::memory_order_acquire)) {
                ended.push_back(std::move(*it));
                it = jobs_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace tarnwick
