#include "lattix/LattixGlobalLock.h"

namespace xal::Lattix {

boost::recursive_mutex& LattixGlobalLock() {
  // Never destroyed: threads that end after main may still take it.
  static boost::recursive_mutex* const lock = new boost::recursive_mutex();
  return *lock;
}

}  // namespace xal::Lattix
