#pragma once
// Sizing of very large vectors, whose fresh memory is first touched by the resize.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/document/WorkerPool.hpp"

namespace tarnwick {

inline constexpr std::size_t hugePageBytes = std::size_t{2} << 20;
// From this size on a block is worth huge pages.
inline constexpr std::size_t largeVectorBytes = 4 * hugePageBytes;

// Room for `count` elements in `v`. When that takes a new large block, the kernel is asked to
// back it with huge pages: one page fault per 2 MB instead of one per 4 KB. It is only advice.
template <typename T>
void reserveLarge(std::vector<T>& v, std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (v.capacity() >= count) return;
    v.reserve(count);
    if (bytes < largeVectorBytes) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
    const auto first = (begin + hugePageBytes - 1) & ~(hugePageBytes - 1);
    const auto last = (begin + bytes) & ~(hugePageBytes - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The same, and the new block's pages are made on the pool's threads: the kernel clears each
// page for the thread that first writes it, which for a fresh block costs more than filling it.
// Worth it from a few huge pages on.
template <typename T>
void reserveLarge(std::vector<T>& v, std::size_t count, WorkerPool* pool) {
    const std::size_t bytes = count * sizeof(T);
    if (v.capacity() >= count) return;
    if (!pool || bytes < 2 * hugePageBytes) return reserveLarge(v, count);
    v.reserve(count);
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
    const auto first = (begin + hugePageBytes - 1) & ~(hugePageBytes - 1);
    const auto last = (begin + bytes) & ~(hugePageBytes - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // One part per huge page the block reaches into; where the kernel does not know the advice,
    // the pages come on first write as before.
    constexpr std::uintptr_t page = 4096;
    const auto from = begin & ~(page - 1);
    const auto to = (begin + bytes + page - 1) & ~(page - 1);
    const auto base = from & ~(hugePageBytes - 1);
    pool->forRanges((to - base + hugePageBytes - 1) / hugePageBytes, 1, [&](std::size_t partFrom, std::size_t partTo) {
        const auto start = std::max(from, base + partFrom * hugePageBytes);
        const auto end = std::min(to, base + partTo * hugePageBytes);
        madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    });
#endif
}

// Resizes `v` to `count` elements, a new large block backed as by reserveLarge.
template <typename T>
void resizeLarge(std::vector<T>& v, std::size_t count, WorkerPool* pool = nullptr) {
    if (pool) reserveLarge(v, count, pool);
    else if (count * sizeof(T) >= largeVectorBytes) reserveLarge(v, count);
    v.resize(count);
}

}  // namespace tarnwick
