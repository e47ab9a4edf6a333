// Linked into the programs that run on tcmalloc: its heap grows in huge pages from the first
// allocation on.

#include <gperftools/malloc_extension.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "core/document/LargeVectors.hpp"

namespace {

// A dense file's scan touches hundreds of MB of fresh memory, on every thread, and each 4 KB page
// costs a fault when first touched. The allocator's heap grows in aligned 2 MB steps instead, which
// the kernel may back with huge pages: one fault each. It is only advice; without them nothing changes.
// Partly used huge pages count whole in the resident set: about 10 MB of a large table's peak,
// against a fifth more CPU time on small pages.
class HugePageHeap final : public SysAllocator {
public:
    explicit HugePageHeap(SysAllocator* system) : system_(system) {}

    void* Alloc(std::size_t size, std::size_t* actual, std::size_t alignment) override {
        using tarnwick::hugePageBytes;
        const std::size_t rounded = (std::max(size, hugePageBytes) + hugePageBytes - 1) & ~(hugePageBytes - 1);
        std::size_t taken = rounded;
        void* memory = system_->Alloc(rounded, &taken, std::max(alignment, hugePageBytes));
        if (!memory) return system_->Alloc(size, actual, alignment);
        madvise(memory, taken, MADV_HUGEPAGE);
        if (actual) *actual = taken;
        return memory;
    }

private:
    SysAllocator* system_;
};

}  // namespace

// tcmalloc asks this for its system allocator when it first needs memory, before any static
// initialiser of ours has run. Set later from main, the heap's own tables (about 4 MB, cleared at
// start-up) would already lie on small pages: some 900 faults of every run.
// The heap lives in static storage and is never destroyed: registering a destructor here could
// allocate while tcmalloc holds its lock.
SysAllocator* tc_get_sysalloc_override(SysAllocator* system) {
    alignas(HugePageHeap) static unsigned char storage[sizeof(HugePageHeap)];
    return new (storage) HugePageHeap(system);
}
