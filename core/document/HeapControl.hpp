#pragma once
// What an export asks of the allocator. The programs run on tcmalloc; a build without it (or a
// sanitised one) keeps its own allocator, for which these do what they can or nothing.

#include <cstddef>

namespace tarnwick {

// Gives the memory the allocator holds free back to the system. It would keep it for reuse, but
// each phase of an export mostly asks for other sizes than the one before: between phases it
// would stay in the process's peak on top of the next phase's own.
// Only there: giving free pages back as soon as a few tens of MB gather (a thread watching the
// allocator) takes up to 45 MB off a large table's peak, but costs 15-25 % more CPU time, as each
// release splits the huge pages around the freed ones and what follows runs on small pages.
// A few MB free are kept: giving them back costs more than it saves. So is all of it in an export
// that holds little: the same cost, for a few MB off a small peak.
void releaseFreeMemory();

// Keeps the per-thread caches of freed blocks small for a pool of `threads` threads. Each cache
// holds blocks of the phase that freed them, which pins half-used pages of that phase's sizes
// through the next phases: with large caches that is tens of MB of a large export's peak.
void limitThreadCaches(std::size_t threads);

}  // namespace tarnwick
