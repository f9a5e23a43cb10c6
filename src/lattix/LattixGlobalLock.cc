#include "lattix/LattixGlobalLock.h"

namespace xal::Lattix {

LattixMutex& LattixGlobalLock() {
  // Never destroyed: threads that end after main may still take it.
  static LattixMutex* const lock = new LattixMutex();
  return *lock;
}

}  // namespace xal::Lattix
