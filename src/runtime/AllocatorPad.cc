#include "runtime/AllocatorPad.h"

#include <malloc.h>

#include <mutex>

// Defined only when the program links the thread-caching allocator (tcmalloc).
extern "C" void MallocExtension_ReleaseFreeMemory() __attribute__((weak));
extern "C" int MallocExtension_SetNumericProperty(const char* property, size_t value) __attribute__((weak));

namespace Havlo {

namespace {

std::mutex padMutex;
size_t padHolds = 0;
size_t decommitHolds = 0;

void SetMallocTopPad(size_t bytes) { (void)mallopt(M_TOP_PAD, static_cast<int>(bytes)); }

}  // namespace

void HoldMallocTopPad(size_t bytes) {
  const std::lock_guard<std::mutex> lock(padMutex);
  if (bytes == kFullSyncTopPad) {
    if (padHolds++ == 0) SetMallocTopPad(kFullSyncTopPad);
  } else if (padHolds > 0 && --padHolds == 0) {
    SetMallocTopPad(kDefaultTopPad);
  }
}

void HoldFreedMemoryDecommit(bool hold) {
  const std::lock_guard<std::mutex> lock(padMutex);
  if (hold ? decommitHolds++ != 0 : decommitHolds == 0 || --decommitHolds != 0) return;
  if (MallocExtension_SetNumericProperty != nullptr)
    (void)MallocExtension_SetNumericProperty("tcmalloc.aggressive_memory_decommit", hold ? 1 : 0);
}

size_t FreedMemoryDecommitHolds() {
  const std::lock_guard<std::mutex> lock(padMutex);
  return decommitHolds;
}

void ReturnFreeMemory() {
  if (MallocExtension_ReleaseFreeMemory != nullptr) {
    MallocExtension_ReleaseFreeMemory();
    return;
  }
  (void)malloc_trim(0);
}

size_t MallocTopPadHolds() {
  const std::lock_guard<std::mutex> lock(padMutex);
  return padHolds;
}

}  // namespace Havlo
