/*
 * Runs numbered items on a fixed set of threads plus the calling one. A pooled call puts a Job in
 * the locked queue, wakes the workers and claims indices itself, while idle workers join the job
 * at the front. An atomic counter hands out the indices; completion and the first error are
 * gathered under the job's own lock. The range and part helpers only decide how work is cut
 * beforehand.
 */
#include "core/document/WorkerPool.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>

#include "core/document/HeapControl.hpp"

namespace tarnwick {

// Shared ownership lets a Job outlive its forEach call when a worker still holds it. body is only
// borrowed from that call, which returns once every index has been claimed and counted.
struct WorkerPool::Job {
    const std::function<void(std::size_t)>* body = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable finishedSignal;
    std::size_t finished = 0;
    std::exception_ptr error;

    bool exhausted() const { return next.load(std::memory_order_relaxed) >= count; }
};

WorkerPool::WorkerPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this](std::stop_token stop) { work(stop); });
}

WorkerPool::~WorkerPool() {
    for (auto& t : threads_) t.request_stop();
    wake_.notify_all();
    threads_.clear();
}

// With 3 workers, perThread 2, 1000 items and smallest 100 this gives min(8, 10) = 8. Zero items
// still give 1; otherwise smallest must not be 0 when there is a pool.
std::size_t WorkerPool::partCount(const WorkerPool* pool, std::size_t items, std::size_t smallest,
                                  std::size_t perThread) {
    if (!pool || items <= smallest) return 1;
    return std::min((pool->threadCount() + 1) * perThread, (items + smallest - 1) / smallest);
}

const std::shared_ptr<WorkerPool>& WorkerPool::shared() {
    static const std::shared_ptr<WorkerPool> pool = [] {
        // hardware_concurrency may return 0; raising it to 1 keeps threads - 1 from wrapping
        // around.
        const std::size_t threads = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
        // Its threads take turns at the same large sets of records.
        limitThreadCaches(threads);
        return std::make_shared<WorkerPool>(threads - 1);
    }();
    return pool;
}

void WorkerPool::runShare(Job& job) {
    std::size_t done = 0;
    std::exception_ptr error;
    for (std::size_t i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1)) {
        // After a throw this runner still claims and counts indices without running them, because
        // forEach waits until finished reaches count.
        if (!error) {
            try {
                (*job.body)(i);
            } catch (...) {
                error = std::current_exception();
            }
        }
        ++done;
    }
    if (done == 0) return;
    std::lock_guard guard(job.lock);
    if (error && !job.error) job.error = error;
    job.finished += done;
    if (job.finished == job.count) job.finishedSignal.notify_all();
}

void WorkerPool::forEach(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    if (count > 1 && !threads_.empty()) {
        {
            std::lock_guard guard(lock_);
            jobs_.push_back(job);
        }
        wake_.notify_all();
    }
    runShare(*job);
    {
        std::unique_lock guard(job->lock);
        job->finishedSignal.wait(guard, [&] { return job->finished == job->count; });
    }
    // All indices are counted by now, so nobody writes error any more and it is read without the
    // lock.
    if (job->error) std::rethrow_exception(job->error);
}

void WorkerPool::forRanges(WorkerPool* pool, std::size_t count, std::size_t batch,
                           const std::function<void(std::size_t, std::size_t)>& body) {
    if (pool) pool->forRanges(count, batch, body);
    else body(0, count);
}

void WorkerPool::forEach(WorkerPool* pool, std::size_t count, const std::function<void(std::size_t)>& body) {
    if (pool && count > 1) pool->forEach(count, body);
    else
        for (std::size_t k = 0; k < count; ++k) body(k);
}

void WorkerPool::forRanges(std::size_t count, std::size_t batch,
                           const std::function<void(std::size_t, std::size_t)>& body) {
    if (batch == 0) batch = 1;
    if (count <= batch) {
        if (count > 0) body(0, count);
        return;
    }
    // Rounding up keeps the remainder: 10 items in batches of 4 give [0, 4), [4, 8) and [8, 10).
    forEach((count + batch - 1) / batch, [&](std::size_t b) { body(b * batch, std::min(count, b * batch + batch)); });
}

void WorkerPool::work(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "tarnwick.pool");
    while (true) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock guard(lock_);
            // Jobs whose items are all taken leave the queue; their runners finish them.
            while (!jobs_.empty() && jobs_.front()->exhausted()) jobs_.pop_front();
            // On a stop request the wait returns the predicate's value, so a queued job with
            // unclaimed indices is still served before the thread exits.
            if (!wake_.wait(guard, stop, [&] {
                    while (!jobs_.empty() && jobs_.front()->exhausted()) jobs_.pop_front();
                    return !jobs_.empty();
                }))
                return;
            // The job stays queued so that other workers can join it; the copy keeps it alive
            // after it is popped.
            job = jobs_.front();
        }
        runShare(*job);
    }
}

}  // namespace tarnwick
