#include "core/document/HeapControl.hpp"

#include <malloc.h>

#include <algorithm>

// tcmalloc's, when the program runs on it; null otherwise.
extern "C" {
void MallocExtension_ReleaseFreeMemory() __attribute__((weak));
int MallocExtension_SetNumericProperty(const char* property, std::size_t value) __attribute__((weak));
}

namespace tarnwick {

namespace {

// Still a few hundred blocks of each size a thread uses, which keeps it off the shared lists
// for all but a small share of its allocations.
constexpr std::size_t threadCacheBytes = std::size_t{256} << 10;

}  // namespace

void releaseFreeMemory() {
    if (MallocExtension_ReleaseFreeMemory) MallocExtension_ReleaseFreeMemory();
    else malloc_trim(0);
}

void limitThreadCaches(std::size_t threads) {
    // The default lets all caches together grow to 32 MB, shared out among the threads.
    if (MallocExtension_SetNumericProperty)
        MallocExtension_SetNumericProperty("tcmalloc.max_total_thread_cache_bytes",
                                           std::max<std::size_t>(threads, 1) * threadCacheBytes);
}

}  // namespace tarnwick
