// The allocator's top pad: what each new heap of the allocator makes usable at once beyond the
// request, and what a shrinking heap keeps. The bulk work of a full sync (staging the whole
// database as records, then dispatching them) raises it: without the pad each thread's heap
// grows a page at a time, an mprotect each. Heaps made while it is raised are usable whole
// (address space only: a page costs memory when first touched).
//
// Contract: thread-safe. The pad is kFullSyncTopPad while any holder holds it and the default
// otherwise; holders return it before the sync's memory goes back to the system, so that the
// pad keeps none of it.
#pragma once

#include <cstddef>

namespace Havlo {

inline constexpr size_t kFullSyncTopPad = size_t(64) << 20;
inline constexpr size_t kDefaultTopPad = size_t(128) << 10;  // the allocator's own default

// A holder's request: kFullSyncTopPad takes a hold, any other size gives one back (none held:
// nothing). The pad follows the number of holds.
void HoldMallocTopPad(size_t bytes);
size_t MallocTopPadHolds();

// While any holder holds it, the thread-caching allocator gives the pages of each span that comes
// free back to the system at once (its aggressive decommit) instead of keeping them for later
// requests; glibc's allocator is left alone. A full sync's dispatch holds it: the staged records
// it hands back as the caches grow do not stay with the allocator beside them. hold true takes a
// hold, false gives one back (none held: nothing).
void HoldFreedMemoryDecommit(bool hold);
size_t FreedMemoryDecommitHolds();

// Gives the allocator's free memory back to the system after a full sync: the thread-caching
// allocator's release when the program is linked with it, glibc's trim of every arena otherwise.
void ReturnFreeMemory();

}  // namespace Havlo
