#include "core/document/HeapControl.hpp"

#include <malloc.h>

#include <algorithm>
#include <limits>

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

// An export holding less than this keeps what it frees. Giving back the scattered free pages of
// a prose file or a small table splits the huge pages around them: the next phases fault them in
// anew by 4 KB and run on small pages, up to a quarter more CPU time to save a few % of the peak.
// A large table's phases ask for blocks that such pages cannot serve: there it saves tens of MB.
constexpr std::size_t smallestReleasingExport = std::size_t{128} << 20;

std::size_t allocatorProperty(const char* name) {
    std::size_t value = 0;
    return MallocExtension_GetNumericProperty && MallocExtension_GetNumericProperty(name, &value)
               ? value
               : std::numeric_limits<std::size_t>::max();
}

}  // namespace

void releaseFreeMemory() {
    if (!MallocExtension_ReleaseFreeMemory) {
        malloc_trim(0);
        return;
    }
    if (allocatorProperty("generic.current_allocated_bytes") < smallestReleasingExport ||
        allocatorProperty("tcmalloc.pageheap_free_bytes") < smallestRelease)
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
