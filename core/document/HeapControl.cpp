#include "core/document/HeapControl.hpp"

#include <malloc.h>

#include <algorithm>

// tcmalloc's, when the program runs on it; null otherwise.
extern "C" {
void MallocExtension_ReleaseFreeMemory() __attribute__((weak));
int MallocExtension_SetNumericProperty(const char* property, std::size_t value) __attribute__((weak));
int MallocExtension_GetNumericProperty(const char* property, std::size_t* value) __attribute__((weak));
}

namespace tarnwick {

namespace {

// Still a few hundred blocks of each size a thread uses, which keeps it off the shared lists
// for all but a small share of its allocations.
constexpr std::size_t threadCacheBytes = std::size_t{256} << 10;

// Less free memory than this stays with the allocator, for the next phase to use. A page given
// back costs its share of a system call and, used again, a page fault: on a virtual machine about
// 10 ms of the calling thread per MB, while the other threads wait.
constexpr std::size_t smallestRelease = std::size_t{8} << 20;

}  // namespace

void releaseFreeMemory() {
    if (!MallocExtension_ReleaseFreeMemory) {
        malloc_trim(0);
        return;
    }
    std::size_t free = 0;
    if (MallocExtension_GetNumericProperty &&
        MallocExtension_GetNumericProperty("tcmalloc.pageheap_free_bytes", &free) && free < smallestRelease)
        return;
    MallocExtension_ReleaseFreeMemory();
}

void limitThreadCaches(std::size_t threads) {
    // The default lets all caches together grow to 32 MB, shared out among the threads.
    if (MallocExtension_SetNumericProperty)
        MallocExtension_SetNumericProperty("tcmalloc.max_total_thread_cache_bytes",
                                           std::max<std::size_t>(threads, 1) * threadCacheBytes);
}

}  // namespace tarnwick
