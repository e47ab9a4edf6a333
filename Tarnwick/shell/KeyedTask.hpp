#pragma once
// Work off the main thread whose result is wanted only while its key is current: each start
// cancels the one before, and a result that comes back after a newer start, a cancel or the
// task's end is dropped on the main queue instead of reaching the view.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "app/MainQueue.hpp"

namespace tarnwick {

template <typename Result>
class KeyedTask {
public:
    // `jobs` must end (and so wait for its threads) before `queue` goes.
    KeyedTask(MainQueue& queue, BackgroundJobs& jobs) : queue_(queue), jobs_(jobs) {}
    ~KeyedTask() { cancel(); }
    KeyedTask(const KeyedTask&) = delete;
    KeyedTask& operator=(const KeyedTask&) = delete;

    // Runs `work` on a background thread with a stop token, then `done` with its result on the
    // main queue, unless the task was started again or cancelled meanwhile.
    void start(std::string key, std::function<Result(std::stop_token)> work, std::function<void(Result)> done) {
        cancel();
        key_ = std::move(key);
        const std::uint64_t generation = *generation_;
        std::weak_ptr<std::uint64_t> current = generation_;
        handle_ = jobs_.start([&queue = queue_, current, generation, work = std::move(work),
                                done = std::move(done)](std::stop_token stop) mutable {
            Result result = work(stop);
            if (stop.stop_requested()) return;
            queue.post([current, generation, done = std::move(done), result = std::move(result)]() mutable {
                const auto now = current.lock();
                if (now && *now == generation) done(std::move(result));
            });
        });
    }

    // The result of the running work, if any, is dropped; the key is forgotten.
    void cancel() {
        ++*generation_;
        handle_.cancel();
        key_.reset();
    }

    // The key of the newest start, until it is cancelled.
    const std::optional<std::string>& key() const { return key_; }

private:
    MainQueue& queue_;
    std::optional<std::string> key_;
    std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
    // The desktop's jobs: a task's end does not wait for work that is no longer wanted.
    BackgroundJobs& jobs_;
    BackgroundJobs::Handle handle_;
};

}  // namespace tarnwick
