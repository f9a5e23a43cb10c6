#include "runtime/AllocatorPad.h"

#include <malloc.h>

#include <mutex>

#include "platform/xallog/ThreadAnnotations.h"

// Defined only when the program links the thread-caching allocator (tcmalloc).
extern "C" void MallocExtension_ReleaseFreeMemory() __attribute__((weak));
extern "C" int MallocExtension_SetNumericProperty(const char* property, size_t value) __attribute__((weak));

namespace Havlo {

namespace {

xal::Mutex padMutex;

// An allocator setting held while any holder holds it: Take is true for the first hold, Give for
// the last one given back (a give without a hold changes nothing).
struct Holds {
  size_t count = 0;
  bool Take() { return count++ == 0; }
  bool Give() { return count > 0 && --count == 0; }
};
Holds padHolds XAL_GUARDED_BY(padMutex);
Holds decommitHolds XAL_GUARDED_BY(padMutex);

void SetMallocTopPad(size_t bytes) { (void)mallopt(M_TOP_PAD, static_cast<int>(bytes)); }

void SetDecommit(bool on) {
  if (MallocExtension_SetNumericProperty != nullptr)
    (void)MallocExtension_SetNumericProperty("tcmalloc.aggressive_memory_decommit", on ? 1 : 0);
}

}  // namespace

void HoldMallocTopPad(size_t bytes) {
  const xal::LockGuard lock(padMutex);
  const bool hold = bytes == kFullSyncTopPad;
  if (hold ? padHolds.Take() : padHolds.Give()) SetMallocTopPad(hold ? kFullSyncTopPad : kDefaultTopPad);
}

void HoldFreedMemoryDecommit(bool hold) {
  const xal::LockGuard lock(padMutex);
  if (hold ? decommitHolds.Take() : decommitHolds.Give()) SetDecommit(hold);
}

size_t FreedMemoryDecommitHolds() {
  const xal::LockGuard lock(padMutex);
  return decommitHolds.count;
}

void ReturnFreeMemory() {
  if (MallocExtension_ReleaseFreeMemory != nullptr) {
    MallocExtension_ReleaseFreeMemory();
    return;
  }
  (void)malloc_trim(0);
}

size_t MallocTopPadHolds() {
  const xal::LockGuard lock(padMutex);
  return padHolds.count;
}

}  // namespace Havlo
