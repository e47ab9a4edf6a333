#pragma once
// Sizing of very large vectors, whose fresh memory is first touched by the resize.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Resizes `v` to `count` elements, a new large block backed as by reserveLarge.
template <typename T>
void resizeLarge(std::vector<T>& v, std::size_t count) {
    if (count * sizeof(T) >= largeVectorBytes) reserveLarge(v, count);
    v.resize(count);
}

}  // namespace tarnwick
