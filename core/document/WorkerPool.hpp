#pragma once
// A small fixed set of worker threads that runs the parallel parts of a scan. Several scans may
// share one pool; each call waits only for its own work.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {

class WorkerPool {
public:
    // `threads` workers besides the calling thread, which always takes part; 0 runs everything
    // on the caller.
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs body(0) ... body(count - 1), in any order and on any of the threads, and returns when
    // all have ended. The first exception thrown is rethrown here after the others have ended.
    void forEach(std::size_t count, const std::function<void(std::size_t)>& body);

    // body(begin, end) over [0, count) cut into ranges of `batch`, in parallel; a count of at most
    // one batch runs on the caller alone.
    void forRanges(std::size_t count, std::size_t batch, const std::function<void(std::size_t, std::size_t)>& body);
    // The same on `pool`, or body(0, count) on the caller when there is none.
    static void forRanges(WorkerPool* pool, std::size_t count, std::size_t batch,
                          const std::function<void(std::size_t, std::size_t)>& body);
    // forEach on `pool`; on the caller alone when there is none or only one part.
    static void forEach(WorkerPool* pool, std::size_t count, const std::function<void(std::size_t)>& body);

    std::size_t threadCount() const { return threads_.size(); }

    // How many parts of about equal work to cut `items` into: `perThread` for each thread that
    // takes part, but no part under `smallest` items; one part without a pool.
    static std::size_t partCount(const WorkerPool* pool, std::size_t items, std::size_t smallest,
                                 std::size_t perThread);

    // The process's pool: one worker per hardware thread, less the caller's.
    static const std::shared_ptr<WorkerPool>& shared();

private:
    struct Job;
    void work(std::stop_token stop);
    static void runShare(Job& job);

    std::mutex lock_;
    std::condition_variable_any wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    std::vector<std::jthread> threads_;
};

}  // namespace tarnwick
